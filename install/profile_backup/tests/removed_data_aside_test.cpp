// The owner and access list of the package's files kept aside by an
// uninstall: its rollback gives each file that is there again the record it
// had, whatever the removal and the reinstallation did to it, and leaves the
// files that did not come back away.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "install/profile_backup/removed_data_aside.h"
#include "install/profile_backup/tests/profile_fixture.h"
#include "platform/files/file_operations.h"
#include "platform/registry/user_sid.h"
#include "platform/security/file_security.h"

namespace profiles {
namespace {

using platform::AccessEntry;

constexpr const char* kAside = "C:\\ProgramData\\Kestrelon Uninstall Rollback";
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericReadExecute = 0xA0000000;

class RemovedDataAside : public testing::ProfileFixture {
 protected:
  struct Record {
    std::string owner;
    std::optional<std::vector<AccessEntry>> dacl;
    bool operator==(const Record&) const = default;
  };
  static std::optional<Record> RecordOf(const std::string& path) {
    platform::FileSecurity security;
    if (platform::get_file_security(path, security) != platform::kErrorSuccess) return std::nullopt;
    return Record{security.owner, security.dacl};
  }
  // What the installer tool's installation does to a file that is there: takes it over.
  static void TakeOver(const std::string& path) {
    ASSERT_EQ(platform::set_file_owner(path, platform::kSidAdministrators), platform::kErrorSuccess);
    ASSERT_EQ(platform::set_file_dacl(path, {{platform::kSidEveryone, kGenericReadExecute},
                                             {platform::kSidAdministrators, kGenericAll}}),
              platform::kErrorSuccess);
  }
};

TEST_F(RemovedDataAside, TheRollbackGivesEachFileThatCameBackItsOwnerAndAccessList) {
  const std::string guarded = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XK.dll";   // an administrator's record
  const std::string plain = "C:\\Windows\\System32\\DUNE9X.DLL";                      // the creator's, no list
  const std::string empty_list = "C:\\Windows\\Twain_32\\Kestrelon\\DUNE9X.ds";      // an access list with no entry
  const std::string gone = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XIP.dll";     // not installed again
  const std::string never = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XQK.dll";    // not there at all
  for (const std::string& file : {guarded, plain, empty_list, gone}) WriteFile(file, file);
  ASSERT_EQ(platform::set_file_security(guarded, {"S-1-5-21-1000", std::vector<AccessEntry>{{"S-1-5-18", kGenericAll},
                                                                                           {"S-1-5-21-1000", 0x120089}}}),
            platform::kErrorSuccess);
  ASSERT_EQ(platform::set_file_dacl(empty_list, {}), platform::kErrorSuccess);
  const std::vector<std::string> files = {guarded, plain, empty_list, gone, never};
  std::vector<std::optional<Record>> before;
  for (const std::string& file : files) before.push_back(RecordOf(file));
  ASSERT_EQ(before[1], (Record{platform::current_user_sid(), std::nullopt}));

  KeepRemovedDataAside("DUNE9X", "Kestrelon Duneskipper 9X");
  KeepFilesSecurityAside(files);

  // The removal deletes them (their records go with them); the rollback's
  // installation writes them again and takes over those it meets.
  for (const std::string& file : {guarded, plain, empty_list, gone}) {
    ASSERT_EQ(platform::delete_file(file), platform::kErrorSuccess) << file;
  }
  for (const std::string& file : {guarded, plain, empty_list}) WriteFile(file, file);
  for (const std::string& file : {guarded, plain, empty_list}) ASSERT_NO_FATAL_FAILURE(TakeOver(file));

  PutRemovedDataBack("DUNE9X");
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(RecordOf(files[i]), files[i] == gone ? std::nullopt : before[i]) << files[i];
  }
  EXPECT_FALSE(Exists(gone));
  EXPECT_FALSE(Exists(never));
  EXPECT_FALSE(Exists(kAside));
}

// Without a kept copy (the uninstall committed, or never kept one) the
// rollback changes no file's record.
TEST_F(RemovedDataAside, NoKeptCopyChangesNoRecord) {
  const std::string file = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XK.dll";
  WriteFile(file, "dll");
  KeepRemovedDataAside("DUNE9X", "Kestrelon Duneskipper 9X");
  KeepFilesSecurityAside({file});
  DropRemovedDataAside();
  ASSERT_NO_FATAL_FAILURE(TakeOver(file));
  const std::optional<Record> taken = RecordOf(file);
  PutRemovedDataBack("DUNE9X");
  EXPECT_EQ(RecordOf(file), taken);
}

}  // namespace
}  // namespace profiles
