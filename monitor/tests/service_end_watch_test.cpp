// The watch over the services' processes, with real processes: the end of a
// followed process, of the next one a record names after a restart, and of
// one that had ended before it was followed, each set the event.
#include <gtest/gtest.h>

#include <optional>

#include "monitor/service_end_watch.h"
#include "platform/process/process.h"
#include "platform/service/service_status.h"
#include "platform/testing/temp_machine_root.h"

namespace monitor {
namespace {

using namespace platform;

constexpr const char* kHal = "DUNE9XHK_0000_0";
constexpr std::uint32_t kLongWaitMs = 60000;

class ServiceEndWatchTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(prepare_service_folder(root()), kErrorSuccess);
    paths_ = service_paths(root(), kHal);
  }
  // A process standing for the service: running, its record naming it and
  // its life lock held (here by the test, for it).
  void StartService() {
    SpawnOptions options;
    options.program = "/bin/sleep";
    options.arguments = {"sleep", "600"};
    SpawnResult spawned = Process::spawn(options);
    ASSERT_TRUE(spawned.process) << spawned.detail;
    process_.emplace(std::move(*spawned.process));
    alive_ = hold_service_alive_lock(paths_);
    ASSERT_TRUE(alive_.valid());
    ServiceStatus status;
    status.current_state = kServiceRunning;
    status.process_id = static_cast<std::uint32_t>(process_->pid());
    ASSERT_EQ(write_service_status(paths_, status), kErrorSuccess);
  }
  // The service's process ends without reporting stopped: its life lock goes with it.
  void Crash() {
    ASSERT_TRUE(process_->terminate(1));
    ASSERT_EQ(process_->wait(kLongWaitMs), WaitResult::Signaled);
    alive_.reset();
  }

  ServicePaths paths_;
  std::optional<Process> process_;
  UniqueFd alive_;
  Event ended_ = Event::create(EventReset::kAuto, false).object;
};

TEST_F(ServiceEndWatchTest, EachEndOfAFollowedServicesProcessSetsTheEvent) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ServiceEndWatch watch(root(), ended_);
  watch.Follow({kHal});
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    if (start > 0) {
      ASSERT_NO_FATAL_FAILURE(StartService());  // started again: a new record, a new process
    }
    ASSERT_NO_FATAL_FAILURE(Crash());
    EXPECT_EQ(wait_for_single_object(ended_, kLongWaitMs), kWaitObject0);
  }
}

TEST_F(ServiceEndWatchTest, AProcessThatEndedBeforeItWasFollowedSetsTheEventAtTheFollow) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(Crash());
  ServiceEndWatch watch(root(), ended_);
  watch.Follow({kHal});
  EXPECT_EQ(wait_for_single_object(ended_, kLongWaitMs), kWaitObject0);
}

}  // namespace
}  // namespace monitor
