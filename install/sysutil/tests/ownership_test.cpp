// Taking ownership: Administrators own the path, the two entries merge into
// its access list; a withheld privilege or a missing path changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "install/sysutil/ownership.h"
#include "platform/machine/machine_db.h"
#include "platform/registry/user_sid.h"
#include "platform/security/file_security.h"
#include "platform/testing/temp_machine_root.h"

namespace sysutil {
namespace {

namespace fs = std::filesystem;
using platform::AccessEntry;

// Runs TakeOwnership on real folders below the test root, then reads the owner and access list
// back through the platform layer and the messages from the log. Setup creates the log folder and
// a Data folder that has no access list yet, so a test that needs an old list sets one first.
class Ownership : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    fs::create_directories(root().directory() / "drive_c" / "Log");
    fs::create_directories(root().directory() / "drive_c" / "Data");
  }
  std::string log() const {
    std::ifstream in(root().directory() / "drive_c" / "Log" / "CoInstaller.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(Ownership, OwnerAndEntriesMergeIntoTheOldList) {
  // One entry is for an account the call leaves alone, the other for Everyone, whose rights the
  // call sets itself.
  ASSERT_EQ(platform::set_file_dacl("C:\\Data", {{"S-1-5-18", 0x10000000}, {platform::kSidEveryone, 0x1}}),
            platform::kErrorSuccess);
  // The lower-case spelling must reach the same folder that is read back as "C:\Data" below.
  ASSERT_TRUE(TakeOwnership("C:\\data"));
  platform::FileSecurity security;
  ASSERT_EQ(platform::get_file_security("C:\\Data", security), platform::kErrorSuccess);
  EXPECT_EQ(security.owner, platform::kSidAdministrators);
  // Everyone's old 0x1 is replaced, not combined into 0xA0000001, and keeps its place; the
  // Administrators entry is added at the end.
  EXPECT_EQ(security.dacl, (std::vector<AccessEntry>{{"S-1-5-18", 0x10000000},
                                                     {platform::kSidEveryone, 0xA0000000},
                                                     {platform::kSidAdministrators, 0x10000000}}));
  EXPECT_NE(log().find(" Successfully changed DACL\r\n"), std::string::npos) << log();
  // A message that brought its own newline would show up here as a doubled line end.
  EXPECT_EQ(log().find("\n\r\n"), std::string::npos);
}

TEST_F(Ownership, WithoutAnOldListOnlyTheTwoEntries) {
  const std::string long_name(200, 'x');
  fs::create_directories(root().directory() / "drive_c" / "Data" / long_name / long_name);
  // 8 + 200 + 1 + 200 gives 409 characters, while each folder name stays short enough for the
  // host's file system.
  const std::string path = "C:\\Data\\" + long_name + "\\" + long_name;  // longer than 260 characters
  ASSERT_TRUE(TakeOwnership(path));
  platform::FileSecurity security;
  ASSERT_EQ(platform::get_file_security(path, security), platform::kErrorSuccess);
  EXPECT_EQ(security.dacl->size(), 2u);
}

TEST_F(Ownership, WithheldPrivilegeOrMissingPathChangesNothing) {
  EXPECT_FALSE(TakeOwnership("C:\\Missing"));
  // Error 2 is the Windows code for a file that is not found.
  EXPECT_NE(log().find("Could not set owner. Error: 2"), std::string::npos);
  {
    platform::MachineDb db(root());
    platform::set_privilege_held(db, "SeTakeOwnershipPrivilege", false);
  }
  EXPECT_FALSE(SetPrivilege("SeTakeOwnershipPrivilege", true));
  EXPECT_FALSE(SetPrivilege("SeMadeUpPrivilege", true));
  // Another privilege can still be enabled, so the two refusals above belong to their names and
  // not to SetPrivilege as a whole.
  EXPECT_TRUE(SetPrivilege("SeDebugPrivilege", true));
  EXPECT_FALSE(TakeOwnership("C:\\Data"));
  platform::FileSecurity security;
  ASSERT_EQ(platform::get_file_security("C:\\Data", security), platform::kErrorSuccess);
  // The owner is still the user who created the folder, and the list is still absent rather than
  // empty.
  EXPECT_EQ(security.owner, platform::current_user_sid());
  EXPECT_FALSE(security.dacl);
  EXPECT_NE(log().find("You must be logged on as Administrator."), std::string::npos);
}

}  // namespace
}  // namespace sysutil
