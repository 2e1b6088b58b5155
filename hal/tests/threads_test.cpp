// Calls that meet on other threads: reaping while the loop thread is inside
// the adapter for the same object, a session notice while a call runs, and
// clients, calls and reaping from several threads at once.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "hal/scanner/reap_timer.h"
#include "hal/tests/hal_fixture.h"
#include "lld/interface/lld_adapter_abi.h"
#include "platform/sync/tests/child_process.h"

namespace hal::testing {
namespace {

using platform::S_OK;

// Makes calls on scanner objects meet on several threads and checks that the fake adapter never
// sees two at once. In the first two tests the adapter is a gate: BlockNext arms it, a call on
// another thread is held inside, and WaitBlocked confirms that before the test starts a reaping or
// a notice. The call log shows that nothing slipped in before Release, and in which order the
// calls went through. The last test has no gate; three workers and a fast timer collide freely,
// and the totals are checked.
TEST_F(HalTest, ReapingUnderARunningCallWaitsForTheCallToReturn) {
  platform::testing::NotePipe note;
  platform::testing::ChildProcess client([&] { return note.receive() == 'x' ? 0 : 1; });
  auto hal = NewClient();
  platform::Bstr out;
  platform::Variant id = platform::Variant::of_ui4(static_cast<std::uint32_t>(client.pid()));
  platform::Variant result;
  ASSERT_EQ(hal->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), id.get(), result.get()), S_OK);
  ASSERT_EQ(Control(hal.get(), MRVHAL_CC_CONNECT), S_OK);
  TakeCalls();

  fake().BlockNext(lld::LLD_CC_GET_INFO);
  // launch::async forces a real thread; a deferred call would not start before get(), and
  // WaitBlocked would time out.
  auto call = std::async(std::launch::async, [&] { return Control(hal.get(), MRVHAL_CC_INFO); });
  ASSERT_TRUE(fake().WaitBlocked(10000));
  client.kill_now();
  client.wait();
  // As the poll thread would: the object leaves the list at once...
  module().ReapOrphanedScanners();
  EXPECT_EQ(module().ClientCount(), 0u);
  // The held call is not in the log either; it shows up only after Release, ahead of the close.
  EXPECT_TRUE(TakeCalls().empty()) << "nothing closed under the running call";
  // ...and goes when the call is back.
  fake().Release();
  EXPECT_EQ(call.get(), S_OK);
  // The close may come after the call's result is ready, so it is waited for.
  ASSERT_TRUE(fake().WaitForCalls(lld::LLD_CC_CLOSE_DEVICE, 1, 10000));
  EXPECT_EQ(CodesOf(TakeCalls()), (std::vector<std::uint32_t>{lld::LLD_CC_GET_INFO, lld::LLD_CC_CLOSE_DEVICE}));
  EXPECT_EQ(fake().OverlappingCalls(), 0u);
}

TEST_F(HalTest, SessionNoticeWaitsForTheCallInsideTheAdapter) {
  // Outlives both futures: they are declared later, so they are destroyed first, and their
  // destructors wait for the threads that use the scanner.
  CMRVHALScanner scanner(&module(), module().Busy(), kSymbolicName, "DUNE9XK.dll", "", false);
  ASSERT_TRUE(scanner.Connect());
  fake().BlockNext(lld::LLD_CC_GET_SUPPORTED);
  auto call = std::async(std::launch::async, [&] {
    platform::Bstr out;
    platform::Variant in;
    platform::Variant result;
    return scanner.raw_Control(MRVHAL_CC_GET_SUPPORTED, nullptr, out.put(), in.get(), result.get());
  });
  ASSERT_TRUE(fake().WaitBlocked(10000));
  auto notice = std::async(std::launch::async, [&] { return scanner.SessionStateChanged(5); });
  // The notice must not reach the adapter while the call is inside it.
  EXPECT_FALSE(fake().WaitForCalls(lld::LLD_CC_SESSION_STATE_CHANGED, 1, 200));
  fake().Release();
  EXPECT_EQ(call.get(), S_OK);
  EXPECT_EQ(notice.get(), S_OK);
  EXPECT_EQ(fake().OverlappingCalls(), 0u);
  EXPECT_EQ(CodesOf(TakeCalls()), (std::vector<std::uint32_t>{lld::LLD_CC_OPEN_DEVICE, lld::LLD_CC_GET_SUPPORTED,
                                                               lld::LLD_CC_SESSION_STATE_CHANGED}));
}

TEST_F(HalTest, ClientsCallsAndReapingFromManyThreads) {
  // The workers never tell a pid, so their objects keep pid 0 and count as alive; the 1 ms ticks
  // must close none of them.
  ReapTimer timer(module(), std::chrono::milliseconds(1));
  std::atomic<int> failures{0};
  auto worker = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      auto hal = NewClient();
      if (Control(hal.get(), MRVHAL_CC_CONNECT) != S_OK) ++failures;
      if (Control(hal.get(), MRVHAL_CC_GET_CURRENT) != S_OK) ++failures;
      std::int32_t status = 0;
      // Here the lock has to be refused with kHalBusy; even S_OK counts as a failure.
      if (hal->LockScanner(static_cast<std::int32_t>(::getpid()), &status, 10) != kHalBusy) ++failures;
      if (Control(hal.get(), MRVHAL_CC_DISCONNECT) != S_OK) ++failures;
    }
  };
  std::thread a(worker, 40);
  std::thread b(worker, 40);
  // The test's own thread is the third worker, which makes 3 times 40, or 120 rounds.
  worker(40);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(module().ClientCount(), 0u);
  std::size_t opens = 0;
  std::size_t closes = 0;
  for (const CallRecord& call : TakeCalls()) {
    opens += call.code == lld::LLD_CC_OPEN_DEVICE ? 1 : 0;
    closes += call.code == lld::LLD_CC_CLOSE_DEVICE ? 1 : 0;
  }
  // One open and one close per round: the release after a disconnect must not close again.
  EXPECT_EQ(opens, 120u);
  EXPECT_EQ(closes, 120u);
}

}  // namespace
}  // namespace hal::testing
