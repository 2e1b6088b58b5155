// A process stopped (or stuck) while it holds one of the root's file locks
// costs every other caller a bounded wait, not one as long as the stop; the
// caller that gives up says which process holds it, and the next call after
// the holder goes works.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "platform/files/ini_file.h"
#include "platform/files/path_mapping.h"
#include "platform/files/pending_file_operations.h"
#include "platform/sync/tests/child_process.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct RootLockCase {
  const char* name;
  // Makes the lock's file (a first call) and says where it is.
  std::function<fs::path(const MachineRoot&)> first_call;
  // A call that needs the lock.
  std::function<Win32Error()> call;
};

void PrintTo(const RootLockCase& lock, std::ostream* out) { *out << lock.name; }

constexpr const char* kIni = "C:\\Settings\\Device.ini";

const RootLockCase kCases[] = {
    {"IniFileWriters",
     [](const MachineRoot& root) {
       EXPECT_EQ(create_windows_directories("C:\\Settings", root), 0u);
       EXPECT_EQ(IniFile(kIni, root).write_string("Scan", "Count", "1"), kErrorSuccess);
       fs::path only;
       for (const auto& entry : fs::directory_iterator(root.run_dir() / "locks")) only = entry.path();
       return only;
     },
     [] { return IniFile(kIni).write_string("Scan", "Count", "2"); }},
    {"PendingFileOperations",
     [](const MachineRoot& root) {
       EXPECT_EQ(add_pending_file_operation("C:\\Work\\first", "", false), kErrorSuccess);
       return root.run_dir() / "pending_file_operations.lock";
     },
     [] { return add_pending_file_operation("C:\\Work\\second", "", false); }},
};

class RootFileLock : public testing::MachineRootTest, public ::testing::WithParamInterface<RootLockCase> {
 protected:
  void TearDown() override { ::unsetenv("DUNE9X_ROOT_LOCK_WAIT_MS"); }
};

TEST_P(RootFileLock, AHolderThatNeverLetsGoCostsABoundedWaitAndIsNamed) {
  const fs::path lock_file = GetParam().first_call(root());
  ASSERT_TRUE(fs::is_regular_file(lock_file)) << lock_file;
  ASSERT_EQ(::setenv("DUNE9X_ROOT_LOCK_WAIT_MS", "300", 1), 0);
  testing::StoppedLockHolder holder(lock_file);
  ASSERT_TRUE(holder.holds());
  ::testing::internal::CaptureStderr();
  const Win32Error blocked = GetParam().call();
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(blocked, kErrorTimeout);
  EXPECT_NE(told.find("held by process " + std::to_string(holder.pid())), std::string::npos) << told;

  holder.end();
  EXPECT_EQ(GetParam().call(), kErrorSuccess) << "the lock is free again";
}

INSTANTIATE_TEST_SUITE_P(EveryLock, RootFileLock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RootLockCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
