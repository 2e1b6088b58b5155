// Operations left for the restart: kept in order, added from several threads, carried out by a restart.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/files/file_attributes.h"
#include "platform/files/file_handle.h"
#include "platform/files/file_operations.h"
#include "platform/files/path_mapping.h"
#include "platform/files/pending_file_operations.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// The folder C:\Work exists under the test's machine root before each test runs. The tests name
// files in it by Windows paths.
class PendingFileOperationsTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override { ASSERT_EQ(create_windows_directories("C:\\Work", root()), kErrorSuccess); }
  // Makes the file and closes it again when the local handle leaves scope, so a later open or
  // delete of the same path meets no handle left from here. A failed ASSERT leaves this helper but
  // not the test that called it.
  void touch(std::string_view path) {
    FileHandle file;
    ASSERT_EQ(FileHandle::open(path, kGenericWrite, 0, CreationDisposition::CreateAlways, file), kErrorSuccess);
  }
};

TEST_F(PendingFileOperationsTest, RestartCarriesThemOutInOrder) {
  touch("C:\\Work\\old.dll");
  touch("C:\\Work\\new.dll");
  touch("C:\\Work\\busy.dll");
  FileHandle held;
  // Shares reading but not deletion, which is why the immediate delete below gets a sharing
  // violation.
  ASSERT_EQ(FileHandle::open("C:\\Work\\busy.dll", kGenericRead, kFileShareRead, CreationDisposition::OpenExisting, held),
            kErrorSuccess);
  ASSERT_EQ(delete_file("C:\\Work\\busy.dll"), kErrorSharingViolation);
  // An empty target means delete at the restart. Queuing it succeeds although the file is still
  // held open.
  ASSERT_EQ(move_file("C:\\Work\\busy.dll", "", kMoveFileDelayUntilReboot), kErrorSuccess);
  // old.dll already exists, so the move carries the replace flag, which must also come back from
  // the list as replace_existing.
  ASSERT_EQ(move_file("C:\\Work\\new.dll", "C:\\Work\\old.dll", kMoveFileDelayUntilReboot | kMoveFileReplaceExisting),
            kErrorSuccess);
  // Neither the missing file nor the "." part stops the operation from being queued. The path is
  // stored normalised, as C:\Work\never.dll, and the missing file shows up as a failure at the
  // restart.
  ASSERT_EQ(move_file("C:\\Work\\.\\never.dll", "", kMoveFileDelayUntilReboot), kErrorSuccess);

  // Nothing moved yet; the list reads as Windows keeps it.
  EXPECT_NE(get_file_attributes("C:\\Work\\busy.dll"), kInvalidFileAttributes);
  std::vector<PendingFileOperation> pending = pending_file_operations();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].source, "C:\\Work\\busy.dll");
  EXPECT_EQ(pending[0].target, "");
  EXPECT_TRUE(pending[1].replace_existing);
  EXPECT_EQ(pending[2].source, "C:\\Work\\never.dll");
  std::vector<std::string> raw;
  RegistryKey key;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                .open("SYSTEM\\CurrentControlSet\\Control\\Session Manager", kKeyRead, key),
            kErrorSuccess);
  RegistryValue value;
  ASSERT_EQ(key.query_value("PendingFileRenameOperations", value), kErrorSuccess);
  EXPECT_EQ(value.type, kRegMultiSz);

  // Must close before the restart step, since a delete is refused while this handle is open.
  held.close();
  // Plays the restart in this process and returns the operations that could not be carried out,
  // here one of three.
  std::vector<PendingFileOperation> failed = apply_pending_file_operations();
  ASSERT_EQ(failed.size(), 1u);  // never.dll did not exist
  EXPECT_EQ(get_file_attributes("C:\\Work\\busy.dll"), kInvalidFileAttributes);
  EXPECT_EQ(get_file_attributes("C:\\Work\\new.dll"), kInvalidFileAttributes);
  EXPECT_NE(get_file_attributes("C:\\Work\\old.dll"), kInvalidFileAttributes);
  // The failed operation is gone from the list too, so it isn't tried again at a further restart.
  EXPECT_TRUE(pending_file_operations().empty());
}

// Operations taken off the list go, each once; the others stay in order.
TEST_F(PendingFileOperationsTest, ForgottenOperationsLeaveTheListOnceEach) {
  ASSERT_EQ(add_pending_file_operation("C:\\Work\\a.dll", "", false), kErrorSuccess);
  ASSERT_EQ(add_pending_file_operation("C:\\Work\\b.dll", "", false), kErrorSuccess);
  ASSERT_EQ(add_pending_file_operation("C:\\Work\\a.dll", "", false), kErrorSuccess);
  ASSERT_EQ(add_pending_file_operation("C:\\Work\\c.dll", "C:\\Work\\d.dll", true), kErrorSuccess);
  // One a.dll entry takes away one of the two queued, the earlier one. The c.dll entry differs
  // from the queued one in its replace flag and so removes nothing, and an entry that was never
  // queued is no error.
  EXPECT_EQ(forget_pending_file_operations({{"C:\\Work\\a.dll", "", false},
                                            {"C:\\Work\\c.dll", "C:\\Work\\d.dll", false},
                                            {"C:\\Work\\never.dll", "", false}}),
            kErrorSuccess);
  std::vector<std::string> left;
  for (const PendingFileOperation& operation : pending_file_operations()) {
    // Each operation becomes one string, source>target with "!" for replace, so one comparison
    // checks order, paths and flags.
    left.push_back(operation.source + ">" + operation.target + (operation.replace_existing ? "!" : ""));
  }
  EXPECT_EQ(left, (std::vector<std::string>{"C:\\Work\\b.dll>", "C:\\Work\\a.dll>", "C:\\Work\\c.dll>C:\\Work\\d.dll!"}));
}

TEST_F(PendingFileOperationsTest, BadPathsAreRefusedAndConcurrentAddsAllKept) {
  // Climbing above the drive's root and a relative path are both refused when queued, and neither
  // may leave an entry: the count at the end has no room for one.
  EXPECT_EQ(move_file("C:\\..\\..\\x", "", kMoveFileDelayUntilReboot), kErrorBadPathname);
  EXPECT_EQ(move_file("relative", "", kMoveFileDelayUntilReboot), kErrorBadPathname);
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread and index make every path different, f0_0 to f3_9, so no two adds are alike.
        add_pending_file_operation("C:\\Work\\f" + std::to_string(t) + "_" + std::to_string(i), "", false);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads with 10 adds each give 40. An add that overwrote another thread's change to the list
  // would make it fewer.
  EXPECT_EQ(pending_file_operations().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace platform
