// Privilege outcomes and file security records, seen by every spelling of a path.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/machine/machine_db.h"
#include "platform/registry/user_sid.h"
#include "platform/security/file_security.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

class FileSecurityTest : public testing::MachineRootTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(root().directory() / "drive_c" / "Data" / "Sub"); }
};

TEST_F(FileSecurityTest, PrivilegesHeldUnknownOrWithheld) {
  EXPECT_EQ(adjust_privilege("SeDebugPrivilege", true), kErrorSuccess);
  EXPECT_EQ(adjust_privilege("SeNoSuchPrivilege", true), kErrorNoSuchPrivilege);
  MachineDb db(root());
  set_privilege_held(db, "SeTakeOwnershipPrivilege", false);
  EXPECT_EQ(adjust_privilege("SeTakeOwnershipPrivilege", true), kErrorNotAllAssigned);
  EXPECT_EQ(adjust_privilege("SeDebugPrivilege", true), kErrorSuccess);
}

TEST_F(FileSecurityTest, OwnerAndDaclKeptPerFile) {
  FileSecurity security;
  ASSERT_EQ(get_file_security("C:\\Data\\Sub", security), kErrorSuccess);
  EXPECT_EQ(security.owner, current_user_sid());
  EXPECT_FALSE(security.dacl);
  ASSERT_EQ(set_file_owner("C:\\data\\SUB", kSidAdministrators), kErrorSuccess);
  const std::vector<AccessEntry> dacl{{kSidEveryone, 0xA0000000}};
  ASSERT_EQ(set_file_dacl("C:\\Data\\Sub\\", dacl), kErrorSuccess);
  ASSERT_EQ(get_file_security("C:\\Data\\Sub", security), kErrorSuccess);
  EXPECT_EQ(security.owner, kSidAdministrators);
  EXPECT_EQ(security.dacl, dacl);
  ASSERT_EQ(get_file_security("C:\\Data", security), kErrorSuccess);
  EXPECT_FALSE(security.dacl);

  EXPECT_EQ(get_file_security("C:\\Missing", security), kErrorFileNotFound);
  EXPECT_EQ(set_file_owner("C:\\Data", "not a sid"), kErrorInvalidParameter);
  EXPECT_EQ(set_file_dacl("C:\\Data", {{"S-1-x", 1}}), kErrorInvalidParameter);
}

TEST(MergeAccessEntries, SetAccessReplacesTheTrusteesEntry) {
  const std::vector<AccessEntry> old_dacl{{"S-1-5-18", 0x10000000}, {kSidEveryone, 0x1}};
  EXPECT_EQ(merge_access_entries(old_dacl, {{kSidEveryone, 0xA0000000}, {kSidAdministrators, 0x10000000}}),
            (std::vector<AccessEntry>{{"S-1-5-18", 0x10000000}, {kSidEveryone, 0xA0000000}, {kSidAdministrators, 0x10000000}}));
  EXPECT_EQ(merge_access_entries({}, {{kSidEveryone, 1}}), (std::vector<AccessEntry>{{kSidEveryone, 1}}));
}

}  // namespace
}  // namespace platform
