// MSIStopRequest with no one holding the event, with a holder that lets go
// when asked, and with one that never does, on a shortened clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/custom_actions/driver/stop_request.h"
#include "install/sysutil/trace_log.h"
#include "platform/process/process.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/temp_machine_root.h"

namespace driver_actions {
namespace {

constexpr const char* kReady = "Global\\StopRequestTestReady";

class StopRequest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(root().drive_c() / "Log"); }
  // Starts the holder and waits until it holds the event.
  platform::Process StartHolder(const char* mode) {
    ready_ = platform::Event::create(platform::EventReset::kManual, false, kReady);
    platform::SpawnOptions options;
    options.program = STOP_EVENT_HOLDER_PROGRAM;
    options.arguments = {"holder", mode, kReady};
    platform::SpawnResult started = platform::Process::spawn(options);
    EXPECT_TRUE(started.process.has_value()) << started.detail;
    EXPECT_EQ(ready_.object.wait(30000), platform::kWaitObject0);
    return std::move(*started.process);
  }
  platform::Created<platform::Event> ready_;
};

TEST_F(StopRequest, WithoutTheEventItReturnsAtOnce) {
  // A minute-long settle would time the test out if it were waited.
  EXPECT_EQ(MSIStopRequestAction({60000, 60000, 10}), 0u);
}

TEST_F(StopRequest, AHolderIsAskedToStopAndLetsGo) {
  platform::Process holder = StartHolder("close-on-set");
  EXPECT_EQ(MSIStopRequestAction({10, 10, 10}), 0u);
  EXPECT_EQ(holder.wait(30000), platform::WaitResult::Signaled);
  EXPECT_EQ(holder.exit_code(), 0u);  // it saw the event set
}

TEST_F(StopRequest, AHolderThatNeverLetsGoIsWaitedForOnlySoLong) {
  platform::Process holder = StartHolder("hold");
  EXPECT_EQ(MSIStopRequestAction({10, 10, 10}), 0u);
  EXPECT_EQ(holder.wait(0), platform::WaitResult::Timeout);
  holder.terminate(1);
  holder.wait(platform::kInfinite);
}

}  // namespace
}  // namespace driver_actions
