// The signal watcher and the scan that listens to it, in this process: the
// first signal (SIGINT, SIGTERM, SIGHUP or SIGQUIT) asks the job to finish
// and sets its scanner's feed stop at once (no other scanner's); a second reaches the listener on
// the watcher's thread the moment it comes, not at the scan loop's next look
// at the flag, and a listener that comes later hears of it at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "oemdriver/iothread/feed_stop.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/interrupt_watch.h"

namespace {

using namespace std::chrono_literals;

class SignalWatch : public platform::testing::MachineRootTest {};

constexpr const char* kScanner = "D9XEMU00001";
constexpr const char* kOtherScanner = "D9XEMU00002";

// A scanner's feed stop, as its pick looks at it.
bool FeedStopAsked(const char* serial) {
  const platform::Created<platform::Event> opened = platform::Event::open(oem::FeedStopEventName(serial));
  return opened.ok() && opened.object.is_signalled();
}

TEST_F(SignalWatch, TheFirstSignalFinishesAndStopsThePickTheSecondStopsAtOnce) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(mainjob::InterruptWatch::SignalName(signal));
    mainjob::InterruptWatch watch(10min, {}, {}, {}, 10min);
    watch.FeedFrom(kScanner);
    EXPECT_FALSE(FeedStopAsked(kScanner)) << "a stop of an earlier job is left";
    std::promise<void> heard;
    {
      const mainjob::StopNotice::Listening listening = watch.Cancel().Listen([&] { heard.set_value(); });
      ASSERT_EQ(::kill(::getpid(), signal), 0);
      while (!watch.Finish().load()) std::this_thread::yield();
      EXPECT_TRUE(FeedStopAsked(kScanner));
      EXPECT_FALSE(FeedStopAsked(kOtherScanner)) << "another scanner's job is stopped too";
      EXPECT_EQ(watch.Signal(), signal);
      EXPECT_FALSE(watch.Cancel().Asked()) << "the first signal stops the sheet in hand";
      ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
      ASSERT_EQ(heard.get_future().wait_for(60s), std::future_status::ready);
    }
    EXPECT_TRUE(watch.Again());
    EXPECT_EQ(watch.Signal(), signal);
    bool late = false;
    { const mainjob::StopNotice::Listening listening = watch.Cancel().Listen([&] { late = true; }); }
    EXPECT_TRUE(late);
  }
}

// The watch is made before the scanner is known: a signal before that stops
// the scanner's picks as soon as it is; a job of another scanner starting
// meanwhile neither clears it nor is stopped by it.
TEST_F(SignalWatch, AStopReachesOnlyItsOwnScannerWhenItIsKnown) {
  mainjob::InterruptWatch watch(10min, {}, {}, {}, 10min);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  while (!watch.Finish().load()) std::this_thread::yield();
  EXPECT_FALSE(FeedStopAsked(kScanner));
  watch.FeedFrom(kScanner);
  EXPECT_TRUE(FeedStopAsked(kScanner));
  mainjob::FeedStop other;
  other.For(kOtherScanner);
  EXPECT_FALSE(FeedStopAsked(kOtherScanner));
  EXPECT_TRUE(FeedStopAsked(kScanner)) << "a job starting cleared another's stop";
  // A second job of the same scanner (it waits for the scanner) leaves the
  // stop to the job that asked it.
  mainjob::FeedStop same;
  same.For(kScanner);
  EXPECT_TRUE(FeedStopAsked(kScanner));
  other.Ask();
  EXPECT_TRUE(FeedStopAsked(kOtherScanner));
}

}  // namespace
