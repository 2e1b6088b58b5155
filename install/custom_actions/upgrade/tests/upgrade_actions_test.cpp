// ProfileVault and RestoreProfiles over a recording installer: which path is
// taken, the tool run and waited for, and an upgrade that keeps every user's
// profiles, TWAIN settings folders and HWProps.ini.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "install/custom_actions/upgrade/upgrade_actions.h"
#include "install/profile_backup/hwprops_parking.h"
#include "install/profile_backup/tests/profile_fixture.h"
#include "install/profile_backup/twain_settings_folders.h"
#include "install/profile_backup/user_profile_keys.h"
#include "install/sysutil/trace_log.h"
#include "platform/process/environment.h"

// Drives the upgrade actions against a recording installer and a temporary machine with its own
// files and registry. A test sets installer properties and an Uninstall key, runs an action, and
// then looks at the log, the extracted rows, the folders and the keys. The backup tool is a real
// program copied into place, so the action starts and waits for a real process. The last test goes
// through parking, removal and restore in that order, each step working on what the one before
// left on the machine.
const char sysutil::kTraceLogFileName[] = "CustomActions.log";

namespace upgrade {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTempFolder = "C:\\ProgramData\\MRVDrvInstall";
constexpr const char* kOldProduct = "{11111111-2222-3333-4444-555555555555}";
// A user SID that begins the key paths given to UserKey, so the entries belong to one particular
// user.
constexpr const char* kAnna = "S-1-5-21-1-2-3-1001";

// Answers from a property map and records what the action asked for: the row keys it extracted and
// how often it disabled the Cancel button. A test picks the executable that gets extracted by
// changing toolProgram.
class FakeInstaller : public InstallerData {
 public:
  std::map<std::string, std::string> properties;
  fs::path toolProgram = PROFILE_VAULT_PROGRAM;
  int cancelHidden = 0;
  std::vector<std::string> extracted;

  platform::Win32Error GetProperty(std::string_view name, std::string& value) override {
    const auto it = properties.find(std::string(name));
    // An unset property reads as empty text with success. An unset limit therefore becomes 1.0.0
    // by parsing the empty text, not by the path for a failed read.
    value = it == properties.end() ? "" : it->second;
    return platform::kErrorSuccess;
  }
  platform::Win32Error ExtractBinary(std::string_view key, std::string_view windowsPath) override {
    // Recorded before the key is checked, so a request for a wrong row shows up in the list even
    // though it fails.
    extracted.emplace_back(key);
    if (key != kBackupToolKey) return platform::kErrorNoMoreItems;
    // copy_file makes no folders, so the target folder must exist by now; a program already there
    // is replaced.
    fs::copy_file(toolProgram, platform::map_windows_path(windowsPath).value(), fs::copy_options::overwrite_existing);
    return platform::kErrorSuccess;
  }
  void DisableCancelButton() override { ++cancelHidden; }
  std::optional<std::string> TempInstallFolder() override { return kTempFolder; }
};

class UpgradeActions : public profiles::testing::ProfileFixture {
 protected:
  void SetUp() override {
    fs::create_directories(root().drive_c() / "Log");
    // The model list that ProfileVaultAction passes to the backup tool; the tests build their
    // settings paths from the same name.
    installer_.properties["UPGR_SHORT_NAME"] = "DUNE9X";
  }
  // Writes the key in the 32-bit registry view, the one the version test opens. DisplayVersion is
  // stored as a plain string, which the version test also insists on.
  static void InstallOldVersion(const char* displayVersion) {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kOldProduct,
                          platform::kKeyAllAccess | platform::kKeyWow64_32Key, key),
              platform::kErrorSuccess);
    key.set_string("DisplayVersion", displayVersion);
  }
  std::string Log() const { return ReadFile("C:\\Log\\CustomActions.log"); }
  FakeInstaller installer_;
};

TEST_F(UpgradeActions, TheVersionTestReadsTheOlderProductsDisplayVersion) {
  struct Case {
    const char* older;
    const char* installed;  // nullptr: no Uninstall key
    std::optional<const char*> limit;
    bool expected;
  };
  const Case cases[] = {
      {"", "4.1.0", "4.2.0", false},
      {kOldProduct, "4.1.0", "4.2.0", true},
      {kOldProduct, "4.10.2.100", "4.2.0", false},
      {kOldProduct, "4.10.2.100", "4.11", true},
      {kOldProduct, "0.9", std::nullopt, true},  // limit unset: 1.0.0
      {kOldProduct, "1.0.0", std::nullopt, false},
      {kOldProduct, nullptr, "4.2.0", false},
      {"..\\..\\Policies", "1.0", "4.2.0", false},
  };
  for (const Case& c : cases) {
    platform::RegistryKey versions;
    platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
        .open("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", platform::kKeyAllAccess | platform::kKeyWow64_32Key,
              versions);
    // The rows share one machine, so the key of the row before has to go. Otherwise the nullptr
    // row would still find 1.0.0, which is below 4.2.0, and answer true.
    versions.delete_tree("Uninstall");
    if (c.installed != nullptr) InstallOldVersion(c.installed);
    installer_.properties["OLDERVERSIONBEINGUPGRADED"] = c.older;
    // A row without a limit must not inherit an earlier one: with 4.11 still set, the 1.0.0 row
    // would answer true instead of false.
    installer_.properties.erase("UPGR_PROFILES_PROD_VER");
    if (c.limit) installer_.properties["UPGR_PROFILES_PROD_VER"] = *c.limit;
    EXPECT_EQ(IsOlderVersionBeingUpgraded(installer_), c.expected) << c.older << " " << (c.installed ? c.installed : "-");
  }
}

// Takes one product through three states: its key only in the 64-bit view, then in the 32-bit view
// as well, then with the value's type changed. Only the middle state counts as an older version.
TEST_F(UpgradeActions, OnlyTheLibrarysOwnViewAndAPlainStringCount) {
  installer_.properties["OLDERVERSIONBEINGUPGRADED"] = kOldProduct;
  installer_.properties["UPGR_PROFILES_PROD_VER"] = "4.2.0";
  platform::RegistryKey native;
  platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
      .create(std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kOldProduct,
              platform::kKeyAllAccess | platform::kKeyWow64_64Key, native);
  native.set_string("DisplayVersion", "4.1.0");
  EXPECT_FALSE(IsOlderVersionBeingUpgraded(installer_));
  InstallOldVersion("4.1.0");
  EXPECT_TRUE(IsOlderVersionBeingUpgraded(installer_));
  platform::RegistryKey key;
  platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
      .open(std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kOldProduct,
            platform::kKeyAllAccess | platform::kKeyWow64_32Key, key);
  // The text stays 4.1.0 and only the type changes, so the false below comes from the type check
  // alone.
  key.set_string("DisplayVersion", "4.1.0", platform::kRegExpandSz);
  EXPECT_FALSE(IsOlderVersionBeingUpgraded(installer_));
}

// With no older product named, the version test answers no at once and the action writes the
// marker. The Cancel button is disabled all the same, because that happens before the branch.
TEST_F(UpgradeActions, WithoutAnOlderVersionOnlyTheKeepMarkerIsLeft) {
  EXPECT_EQ(ProfileVaultAction(installer_), 0u);
  EXPECT_TRUE(Exists(std::string(kTempFolder) + "\\JL4_KEEP_PROFILES.JL4"));
  EXPECT_TRUE(installer_.extracted.empty());
  EXPECT_EQ(installer_.cancelHidden, 1);
  EXPECT_NE(Log().find("ProfileVault START"), std::string::npos);
  EXPECT_NE(Log().find("ProfileVault END"), std::string::npos);
}

TEST_F(UpgradeActions, AToolThatDoesNotEndIsStoppedBeforeTheInstallationGoesOn) {
  InstallOldVersion("4.1.0");
  installer_.properties["OLDERVERSIONBEINGUPGRADED"] = kOldProduct;
  installer_.properties["UPGR_PROFILES_PROD_VER"] = "4.2.0";
  // This program pauses forever, so the action's wait can end only by running out of time.
  installer_.toolProgram = HANGING_TOOL_PROGRAM;
  const fs::path record = root().directory() / "tool.pid";
  platform::set_environment_variable("UPGRADE_TOOL_RECORD", record.string());
  // The short limit keeps the test quick, and the same number has to appear in the log line
  // checked at the end. Even a stopped tool leaves the action's result at 0.
  EXPECT_EQ(ProfileVaultAction(installer_, 300), 0u);
  // Unset again so that programs started by later tests don't inherit it.
  platform::set_environment_variable("UPGRADE_TOOL_RECORD", std::nullopt);
  // The action came back only after the tool was gone (however far it got),
  // and took its program with it.
  pid_t pid = 0;
  std::ifstream(record) >> pid;
  // The pid stays 0 when the tool was stopped before it wrote its record. kill with pid 0
  // addresses the test's own process group and would succeed, so the check is left out then.
  if (pid > 0) {
    // Signal 0 delivers nothing and only asks whether the process exists; it fails once the tool
    // has ended and been waited for.
    EXPECT_NE(::kill(pid, 0), 0);
  }
  EXPECT_FALSE(Exists(std::string(kTempFolder) + "\\ProfileVault.exe"));
  EXPECT_NE(Log().find("did not end within 300 ms"), std::string::npos);
}

TEST_F(UpgradeActions, TheToolIsNeverPlacedInAFolderOthersCanWrite) {
  InstallOldVersion("4.1.0");
  installer_.properties["OLDERVERSIONBEINGUPGRADED"] = kOldProduct;
  installer_.properties["UPGR_PROFILES_PROD_VER"] = "4.2.0";
  const std::string settings = MakeTwainSettings(platform::current_user_name(), "DUNE9X", "mine");
  fs::create_directories(Host(kTempFolder));
  // Opening the folder to everyone is what makes the action refuse it, although the version test
  // says the profiles should be parked.
  fs::permissions(Host(kTempFolder), fs::perms::all);
  EXPECT_EQ(ProfileVaultAction(installer_), 0u);
  EXPECT_TRUE(installer_.extracted.empty());
  // No tool ran, so the settings folder is still in its own place.
  EXPECT_TRUE(Exists(settings));
  EXPECT_NE(Log().find("is open to others; the backup tool is not run"), std::string::npos);
}

TEST_F(UpgradeActions, AnUpgradeFromAnOlderVersionKeepsEveryUsersProfilesAndSettings) {
  const std::string me = platform::current_user_name();
  const std::string mine = MakeTwainSettings(me, "DUNE9X", "mine");
  const std::string other = MakeTwainSettings("other", "DUNE9X", "other's");
  WriteFile(profiles::ModelHWPropsPath("DUNE9X"), "[TWAIN]\nTWAIN_Topmost=1\n");
  const std::string app = std::string(kAnna) + "\\" + profiles::kButtonAppKey;
  UserKey(app + "\\Duneskipper 9X #1").set_string("Profile", "Scan to PDF");
  // A value on the application key itself, beside the model's subkey above, so that both levels
  // are checked after the restore.
  UserKey(app).set_string("Language", "de");
  InstallOldVersion("4.1.0");
  installer_.properties["OLDERVERSIONBEINGUPGRADED"] = kOldProduct;
  installer_.properties["UPGR_PROFILES_PROD_VER"] = "4.2.0";

  // Stops the test on failure, since the removal and the restore below mean nothing unless the
  // parking worked.
  ASSERT_EQ(ProfileVaultAction(installer_), 0u);
  EXPECT_EQ(installer_.extracted, std::vector<std::string>{"ProfileVault"});
  EXPECT_FALSE(Exists(std::string(kTempFolder) + "\\ProfileVault.exe"));
  // The parked folder stands beside the original, with Backup added to its name.
  EXPECT_TRUE(Exists(mine + "Backup")) << Log();

  // The older version's uninstall removes its data for good.
  profiles::RemoveButtonAppEntries("Duneskipper 9X");
  profiles::DeleteHWPropINIFile("DUNE9X");
  profiles::RemoveTwainSettingsFolders("DUNE9X");
  EXPECT_FALSE(UserKeyExists(app + "\\Duneskipper 9X #1"));
  EXPECT_FALSE(Exists(profiles::ModelHWPropsPath("DUNE9X")));

  // The new version's driver is in place; its restore brings everything back.
  installer_.properties["CustomActionData"] = "DUNE9X";
  // The model list now comes from CustomActionData, not from UPGR_SHORT_NAME as it did when
  // parking.
  EXPECT_EQ(RestoreProfilesAction(installer_), 0u);
  EXPECT_EQ(ReadFile(mine + "\\settings.dat"), "mine");
  EXPECT_EQ(ReadFile(other + "\\settings.dat"), "other's");
  EXPECT_EQ(ReadFile(profiles::ModelHWPropsPath("DUNE9X")), "[TWAIN]\nTWAIN_Topmost=1\n");
  EXPECT_EQ(UserString(app + "\\Duneskipper 9X #1", "Profile"), "Scan to PDF");
  EXPECT_EQ(UserString(app, "Language"), "de");
  // The key that held the parked profiles has to be gone once they are back.
  EXPECT_FALSE(UserKeyExists(std::string(kAnna) + "\\" + profiles::kUpgradeKey));
  EXPECT_NE(Log().find("RestoreProfiles MsiGetProperty: 00000000 DUNE9X"), std::string::npos);
}

}  // namespace
}  // namespace upgrade
