// The verb table, the version tests on the machine's profile, and the
// administrator test answering no when it cannot tell.
#include <gtest/gtest.h>

#include <cstdlib>

#include "install/custom_actions/upgrade/windows_identity.h"
#include "platform/files/known_folders.h"
#include "platform/machine/machine_db.h"
#include "platform/process/system_info.h"
#include "platform/testing/temp_machine_root.h"
#include "settings_ui/module/admin_rights.h"
#include "platform/process/machine_settings.h"
#include "platform/registry/registry_key.h"

namespace upgrade {
namespace {

// Checks the choice of the elevation verb and the facts it is made from: the user's rights, the
// Windows version and User Account Control. The verb table passes these as plain arguments and
// needs no machine. The other tests write them into a temporary machine root and ask again after
// each change, so they rely on the answers being read afresh on each call.
TEST(ElevationVerb, FollowsRightsVersionAndUserAccountControl) {
  struct Case {
    bool admin, laterNT5, laterNT6, lua;
    const char* verb;
  };
  const Case cases[] = {
      {true, true, false, false, "open"},     // administrator on 5.1 / 5.2
      {true, false, false, false, "runas"},   // administrator on 5.0
      {true, false, false, true, "runas"},    // administrator on 6.0
      {true, false, true, true, "runas"},     // administrator on 6.1 and later
      {false, false, true, false, "runasuser"},  // user on 6.1, no UAC
      {false, false, true, true, "runas"},    // user with UAC
      {false, false, false, false, "runas"},  // user on 6.0 without UAC
      {false, true, false, false, "runas"},   // user on XP
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseElevationVerb(c.admin, c.laterNT5, c.laterNT6, c.lua), c.verb)
        << c.admin << c.laterNT5 << c.laterNT6 << c.lua;
  }
}

// Sets the facts the functions under test read. Each setter opens the machine database for a
// single write and lets go of it on return, before the test asks its question.
class WindowsIdentity : public platform::testing::MachineRootTest {
 protected:
  void SetVersion(std::uint32_t major, std::uint32_t minor) {
    platform::MachineDb db(root());
    platform::OsVersion version;
    version.major = major;
    version.minor = minor;
    platform::set_os_version(db, version);
  }
  void SetRights(const char* text) {
    platform::MachineDb db(root());
    // The setting's name ends in the current user's name, so it describes the account the test
    // itself runs under.
    platform::write_machine_setting(db, settings_ui::kUserRightsSettingPrefix + platform::current_user_name(), text);
  }
};

TEST_F(WindowsIdentity, VersionTestsIncludeWindowsTen) {
  struct Case {
    std::uint32_t major, minor;
    bool laterNT5, laterNT6;
  };
  // 6.0 answers no to both tests: the first covers 5.1 and 5.2, the second starts at 6.1. 10.0
  // must pass the second although its minor number is 0, so the minor number can't be compared
  // without the major one.
  const Case cases[] = {
      {5, 0, false, false}, {5, 1, true, false}, {5, 2, true, false}, {6, 0, false, false},
      {6, 1, false, true},  {6, 3, false, true}, {10, 0, false, true},
  };
  for (const Case& c : cases) {
    SetVersion(c.major, c.minor);
    EXPECT_EQ(IsLaterNT5Windows(), c.laterNT5) << c.major << "." << c.minor;
    EXPECT_EQ(IsLaterNT6Windows(), c.laterNT6) << c.major << "." << c.minor;
  }
}

TEST_F(WindowsIdentity, OnlyAnAdministratorWithRaisedRightsCounts) {
  SetRights("admin");
  EXPECT_TRUE(IsUserAdministrator());
  // An administrator whose rights aren't raised gets the same no as an ordinary user.
  SetRights("filtered");
  EXPECT_FALSE(IsUserAdministrator());
  SetRights("user");
  EXPECT_FALSE(IsUserAdministrator());
}

TEST_F(WindowsIdentity, AnAdministratorTestThatCannotBeMadeAnswersNo) {
  SetRights("admin");
  // A machine that can't be opened: the check fails, and fails closed.
  ::setenv(platform::MachineRoot::kEnvironmentVariable, "relative/root", 1);
  // The stored rights still say admin, so this no comes from the failed lookup alone.
  EXPECT_FALSE(IsUserAdministrator());
  ::setenv(platform::MachineRoot::kEnvironmentVariable, root().directory().c_str(), 1);
  // With the root back in place the answer is yes again, so the failure wasn't remembered.
  EXPECT_TRUE(IsUserAdministrator());
}

TEST_F(WindowsIdentity, UserAccountControlFromThePolicyValue) {
  // Nothing has written the policy value yet; a missing value counts as off.
  EXPECT_FALSE(IsEnableLUA());
  platform::RegistryKey policy;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", platform::kKeyAllAccess,
                        policy),
            platform::kErrorSuccess);
  policy.set_dword("EnableLUA", 1);
  EXPECT_TRUE(IsEnableLUA());
  // The value stays present but is 0, which shows that its number counts and not its mere
  // presence.
  policy.set_dword("EnableLUA", 0);
  EXPECT_FALSE(IsEnableLUA());
}

}  // namespace
}  // namespace upgrade
