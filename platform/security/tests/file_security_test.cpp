// Privilege outcomes and file security records, seen by every spelling of a path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files/file_operations.h"
#include "platform/machine/machine_db.h"
#include "platform/registry/user_sid.h"
#include "platform/security/file_security.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Checks privileges and file records against a machine root with a small folder tree. The tests go
// through the public functions with Windows paths, and use host paths only to create files and
// folders. Records are set, the files are then deleted, moved or made again, and the records are
// read back to see whether they went along. The merge test at the end needs no machine root.
class FileSecurityTest : public testing::MachineRootTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(root().directory() / "drive_c" / "Data" / "Sub"); }
};

TEST_F(FileSecurityTest, PrivilegesHeldUnknownOrWithheld) {
  EXPECT_EQ(adjust_privilege("SeDebugPrivilege", true), kErrorSuccess);
  EXPECT_EQ(adjust_privilege("SeNoSuchPrivilege", true), kErrorNoSuchPrivilege);
  // This handle is separate from the one adjust_privilege opens for itself, so the change has to
  // be visible across connections.
  MachineDb db(root());
  set_privilege_held(db, "SeTakeOwnershipPrivilege", false);
  EXPECT_EQ(adjust_privilege("SeTakeOwnershipPrivilege", true), kErrorNotAllAssigned);
  // Withholding one privilege leaves the others held.
  EXPECT_EQ(adjust_privilege("SeDebugPrivilege", true), kErrorSuccess);
}

TEST_F(FileSecurityTest, OwnerAndDaclKeptPerFile) {
  FileSecurity security;
  ASSERT_EQ(get_file_security("C:\\Data\\Sub", security), kErrorSuccess);
  EXPECT_EQ(security.owner, current_user_sid());
  EXPECT_FALSE(security.dacl);
  // Written under another case here and with a trailing backslash below, then read under the first
  // spelling: all three must reach one record.
  ASSERT_EQ(set_file_owner("C:\\data\\SUB", kSidAdministrators), kErrorSuccess);
  const std::vector<AccessEntry> dacl{{kSidEveryone, 0xA0000000}};
  ASSERT_EQ(set_file_dacl("C:\\Data\\Sub\\", dacl), kErrorSuccess);
  ASSERT_EQ(get_file_security("C:\\Data\\Sub", security), kErrorSuccess);
  EXPECT_EQ(security.owner, kSidAdministrators);
  EXPECT_EQ(security.dacl, dacl);
  // The parent folder must not pick up the list set on its subfolder.
  ASSERT_EQ(get_file_security("C:\\Data", security), kErrorSuccess);
  EXPECT_FALSE(security.dacl);

  EXPECT_EQ(get_file_security("C:\\Missing", security), kErrorFileNotFound);
  EXPECT_EQ(set_file_owner("C:\\Data", "not a sid"), kErrorInvalidParameter);
  EXPECT_EQ(set_file_dacl("C:\\Data", {{"S-1-x", 1}}), kErrorInvalidParameter);
}

// A record belongs to its file: a deleted file's record goes with it (a new
// file of the same name starts as its creator's), a moved one's follows it,
// and a whole record written back is what it was.
TEST_F(FileSecurityTest, ARecordGoesWithItsFile) {
  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a lambda that
  // returns a string.
  auto owner_of = [](const char* path) {
    FileSecurity security;
    EXPECT_EQ(get_file_security(path, security), kErrorSuccess) << path;
    return security.owner;
  };
  auto make = [&](const char* name) { std::ofstream(root().directory() / "drive_c" / "Data" / name) << name; };
  make("kept.dll");
  ASSERT_EQ(set_file_owner("C:\\Data\\kept.dll", kSidAdministrators), kErrorSuccess);
  ASSERT_EQ(delete_file("C:\\Data\\kept.dll"), kErrorSuccess);
  // The same name again, but a new file: it must read the default owner, not the one set before
  // the delete.
  make("kept.dll");
  EXPECT_EQ(owner_of("C:\\Data\\kept.dll"), current_user_sid());

  ASSERT_EQ(set_file_owner("C:\\Data\\kept.dll", kSidAdministrators), kErrorSuccess);
  // Not used until the last part of the test; it stays outside Sub, so the folder move does not
  // touch it.
  make("old.dll");
  ASSERT_EQ(move_file("C:\\Data\\kept.dll", "C:\\Data\\Sub\\moved.dll", 0), kErrorSuccess);
  EXPECT_EQ(owner_of("C:\\Data\\Sub\\moved.dll"), kSidAdministrators);
  // The old path is free after the move, and a new file there must not find the moved record.
  make("kept.dll");
  EXPECT_EQ(owner_of("C:\\Data\\kept.dll"), current_user_sid());
  // Only the folder is named, yet the record of the file inside it has to follow.
  ASSERT_EQ(move_file("C:\\Data\\Sub", "C:\\Data\\Moved", 0), kErrorSuccess);
  EXPECT_EQ(owner_of("C:\\Data\\Moved\\moved.dll"), kSidAdministrators);

  ASSERT_EQ(set_file_owner("C:\\Data\\Moved", kSidAdministrators), kErrorSuccess);
  // The folder is emptied first so that remove_directory can take it; its own record must then go
  // too.
  ASSERT_EQ(delete_file("C:\\Data\\Moved\\moved.dll"), kErrorSuccess);
  ASSERT_EQ(remove_directory("C:\\Data\\Moved"), kErrorSuccess);
  std::filesystem::create_directories(root().directory() / "drive_c" / "Data" / "Moved");
  EXPECT_EQ(owner_of("C:\\Data\\Moved"), current_user_sid());

  // The same values a file without a record reads, so writing them must clear the list set on the
  // next line.
  const FileSecurity earlier{current_user_sid(), std::nullopt};
  ASSERT_EQ(set_file_dacl("C:\\Data\\old.dll", {{kSidEveryone, 0xA0000000}}), kErrorSuccess);
  ASSERT_EQ(set_file_security("C:\\Data\\old.dll", earlier), kErrorSuccess);
  FileSecurity now;
  ASSERT_EQ(get_file_security("C:\\Data\\old.dll", now), kErrorSuccess);
  EXPECT_EQ(now.owner, earlier.owner);
  EXPECT_FALSE(now.dacl);
}

TEST(MergeAccessEntries, SetAccessReplacesTheTrusteesEntry) {
  const std::vector<AccessEntry> old_dacl{{"S-1-5-18", 0x10000000}, {kSidEveryone, 0x1}};
  // The untouched entry stays first and the replaced one moves in with the new entries, in the
  // order given.
  EXPECT_EQ(merge_access_entries(old_dacl, {{kSidEveryone, 0xA0000000}, {kSidAdministrators, 0x10000000}}),
            (std::vector<AccessEntry>{{"S-1-5-18", 0x10000000}, {kSidEveryone, 0xA0000000}, {kSidAdministrators, 0x10000000}}));
  EXPECT_EQ(merge_access_entries({}, {{kSidEveryone, 1}}), (std::vector<AccessEntry>{{kSidEveryone, 1}}));
}

}  // namespace
}  // namespace platform
