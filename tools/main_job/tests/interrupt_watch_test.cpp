// The signal watcher and the scan that listens to it, in this process: a
// real SIGINT reaches the listener on the watcher's thread the moment it
// comes, not at the scan loop's next look at the flag, and a listener that
// comes later hears of it at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/interrupt_watch.h"

namespace {

using namespace std::chrono_literals;

class SignalWatch : public platform::testing::MachineRootTest {};

TEST_F(SignalWatch, ASignalIsPassedOnAtOnceToTheScanThatListens) {
  mainjob::InterruptWatch watch(10min, "stuck", 6);
  std::promise<void> heard;
  {
    const mainjob::StopNotice::Listening listening = watch.Cancel().Listen([&] { heard.set_value(); });
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_EQ(heard.get_future().wait_for(60s), std::future_status::ready);
  }
  EXPECT_TRUE(watch.Cancel().Asked());
  EXPECT_TRUE(watch.Finish().load());
  EXPECT_EQ(watch.Signal(), SIGINT);
  bool late = false;
  { const mainjob::StopNotice::Listening listening = watch.Cancel().Listen([&] { late = true; }); }
  EXPECT_TRUE(late);
}

}  // namespace
