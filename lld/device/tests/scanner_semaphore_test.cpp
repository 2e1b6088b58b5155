// The per-scanner semaphore as the cross-process lock of one scanner: two
// device objects in one process, two processes, and a holder that dies.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "lld/device/base_lld.h"
#include "lld/device/scanner_semaphore.h"
#include "platform/sync/tests/child_process.h"
#include "platform/testing/temp_machine_root.h"

namespace lld {
namespace {

constexpr const char* kPath = "\\\\?\\usb#vid_e7a2&pid_04dd#A123#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kOtherPath = "\\\\?\\usb#vid_e7a2&pid_04dd#B456#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kPrefix = "Global\\DUNE9XLLD_";

using ScannerSemaphore = platform::testing::MachineRootTest;

// A device object with the model's semaphore prefix, as the scanner's own has.
class ScannerDevice : public CMRVBaseLLD {
 public:
  explicit ScannerDevice(const char* path) : CMRVBaseLLD(path) { m_strSemaphorePrefix = kPrefix; }
};

TEST(ScannerSemaphoreName, UnitPartKeepsCaseAndUnderscores) {
  EXPECT_EQ(SemaphoreUnitPart(kPath), "A123");
  EXPECT_EQ(SemaphoreUnitPart("\\\\?\\usb#vid_e7a2&pid_04dd#5&1a_2#{x}"), "5&1a_2");
  EXPECT_EQ(SemaphoreUnitPart("\\\\?\\usb#vid_e7a2&PID_04DD#A123#{x}"), std::nullopt);
  EXPECT_EQ(SemaphoreUnitPart("\\\\?\\usb#vid_e7a2&pid_04dd#A123"), std::nullopt);
  EXPECT_EQ(SemaphoreUnitPart("\\\\?\\usb#vid_e7a2&pid_04dd##"), std::nullopt);
}

TEST_F(ScannerSemaphore, TwoDeviceObjectsInOneProcessContend) {
  ScannerDevice first(kPath);
  ScannerDevice second(kPath);
  ScannerDevice other(kOtherPath);
  ASSERT_EQ(first.CreateScannerSemaphore(kPrefix), LLD_OK);
  EXPECT_EQ(first.GetUnit(), "A123");
  ASSERT_EQ(second.CreateScannerSemaphore(kPrefix), LLD_OK);
  ASSERT_EQ(other.CreateScannerSemaphore(kPrefix), LLD_OK);
  ASSERT_EQ(first.ReserveSemaphore(5000), LLD_OK);
  EXPECT_EQ(second.ReserveSemaphore(20), LLD_ERR_IN_USE);
  EXPECT_FALSE(second.HasScannerSemaphore());  // a failed wait closes the handle
  EXPECT_EQ(other.ReserveSemaphore(0), LLD_OK);  // another scanner has its own lock

  // A waiter (its handle made again on the way) gets it as soon as the
  // holder gives it back.
  std::promise<LLDError> waited;
  std::promise<void> checked;
  std::thread waiter([&] {
    waited.set_value(second.ReserveSemaphore(60000));
    checked.get_future().wait();
  });
  ASSERT_TRUE(first.ReleaseScannerSemaphore());
  EXPECT_EQ(waited.get_future().get(), LLD_OK);
  EXPECT_EQ(first.ReserveSemaphore(0), LLD_ERR_IN_USE);
  checked.set_value();
  waiter.join();
}

TEST_F(ScannerSemaphore, TwoProcessesContendAndADeadHolderGivesItBack) {
  platform::testing::NotePipe toParent;
  platform::testing::NotePipe toChild;
  platform::testing::ChildProcess holder([&] {
    ScannerDevice device(kPath);
    if (device.ReserveSemaphore(5000) != LLD_OK) return 1;
    toParent.send('h');
    toChild.receive();  // hold until the parent has tried; then die holding it
    ::_exit(0);
  });
  ASSERT_EQ(toParent.receive(), 'h');
  CMRVBaseLLD device(kPath);
  ASSERT_EQ(device.CreateScannerSemaphore(kPrefix), LLD_OK);
  EXPECT_EQ(device.ReserveSemaphore(20), LLD_ERR_IN_USE);

  holder.kill_now();
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  // The count comes back with the holder's death, without anyone releasing it.
  EXPECT_EQ(device.ReserveSemaphore(60000), LLD_OK);
  EXPECT_TRUE(device.ReleaseScannerSemaphore());
}

TEST_F(ScannerSemaphore, StoppedHolderStillHoldsUntilKilled) {
  platform::testing::NotePipe toParent;
  platform::testing::ChildProcess holder([&] {
    CMRVBaseLLD device(kPath);
    if (device.CreateScannerSemaphore(kPrefix) != LLD_OK || device.ReserveSemaphore(5000) != LLD_OK) return 1;
    toParent.send('h');
    for (;;) ::pause();
  });
  ASSERT_EQ(toParent.receive(), 'h');
  ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);
  ScannerDevice device(kPath);
  EXPECT_EQ(device.ReserveSemaphore(20), LLD_ERR_IN_USE);
  holder.kill_now();
  holder.wait();
  EXPECT_EQ(device.ReserveSemaphore(60000), LLD_OK);
}

}  // namespace
}  // namespace lld
