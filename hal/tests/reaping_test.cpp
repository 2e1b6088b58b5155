// Objects of clients whose process has ended are reaped at the next lock,
// the next connect and the next tick: the adapter sees unlock, then close.
#include <signal.h>
#include <unistd.h>

#include "hal/scanner/reap_timer.h"
#include "hal/tests/hal_fixture.h"
#include "lld/interface/lld_adapter_abi.h"
#include "platform/sync/tests/child_process.h"

namespace hal::testing {
namespace {

using platform::S_OK;

// A client process that waits until it is killed.
class ClientProcess {
 public:
  // The child blocks in receive() and exits with 0 or 1 only if that returns; the tests here end
  // it by signal instead.
  ClientProcess() : child_([this] { return note_.receive() == 'x' ? 0 : 1; }) {}
  std::int32_t pid() const { return static_cast<std::int32_t>(child_.pid()); }
  // A failed ASSERT leaves only this function, not the test that called it.
  void Signal(int signal) { ASSERT_EQ(::kill(child_.pid(), signal), 0); }
  // SIGKILL, and collect it, so its pid names nobody.
  void Kill() {
    child_.kill_now();
    // A death by signal is reported as 128 plus the signal number, 137 for SIGKILL, so a child
    // that exited by itself fails here.
    EXPECT_EQ(child_.wait(), 128 + SIGKILL);
  }

 private:
  // Declared before child_ because members are built in this order and the child's body uses the
  // pipe.
  platform::testing::NotePipe note_;
  platform::testing::ChildProcess child_;
};

class Reaping : public HalTest {
 protected:
  // A client object of `pid`: connected, locked and registered.
  platform::ComPtr<IMRVHAL> ClientOf(std::int32_t pid) {
    auto hal = NewClient();
    platform::Bstr out;
    platform::Variant id = platform::Variant::of_ui4(static_cast<std::uint32_t>(pid));
    platform::Variant result;
    // The pid is told first: until then the object has pid 0, which reaping takes for alive. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(hal->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), id.get(), result.get()), S_OK);
    EXPECT_EQ(Control(hal.get(), MRVHAL_CC_CONNECT), S_OK);
    std::int32_t status = 0;
    // The lock is what makes reaping send an unlock ahead of the close.
    EXPECT_EQ(hal->LockScanner(pid, &status, 10), S_OK);
    // Pausing the button thread in the pid's name is what adds the registration that the tests
    // count.
    EXPECT_EQ(hal->Control(MRVHAL_CC_DISABLE_BUTTON_THREAD, nullptr, out.put(), id.get(), result.get()), S_OK);
    return hal;
  }
};

// The events that start a reaping; the test below runs once for each.
enum class Trigger { kLock, kConnect, kTick };

class ReapTriggers : public Reaping, public ::testing::WithParamInterface<Trigger> {};

TEST_P(ReapTriggers, KilledClientIsUnlockedThenClosed) {
  ClientProcess client;
  auto orphan = ClientOf(client.pid());
  // The survivor connects while the client still lives, since a plain connect after the kill would
  // already reap.
  auto survivor = NewClient();
  ASSERT_NO_FATAL_FAILURE(Connect(survivor.get()));
  ASSERT_EQ(module().ClientCount(), 2u);
  ASSERT_EQ(module().RegistrationCount(), 1u);
  // Drops the calls of the setup, so that index 0 below is the first call after the death.
  TakeCalls();
  module().Busy().Set(client.pid());  // it was reading when it died
  client.Kill();

  // Empty except in the tick case; a timer running in the other cases could reap before the lock
  // or connect under test does.
  std::optional<ReapTimer> timer;
  switch (GetParam()) {
    case Trigger::kLock: {
      std::int32_t status = 0;
      ASSERT_EQ(survivor->LockScanner(static_cast<std::int32_t>(::getpid()), &status, 10), S_OK);
      break;
    }
    case Trigger::kConnect:
      ASSERT_EQ(Control(survivor.get(), MRVHAL_CC_CONNECT), S_OK);
      break;
    case Trigger::kTick:
      timer.emplace(module(), std::chrono::milliseconds(5));
      // The tick comes on its own schedule, so the test waits up to 10 seconds for the close, the
      // later of the two expected calls. The timer is then destroyed before calls and counts are
      // read.
      ASSERT_TRUE(fake().WaitForCalls(lld::LLD_CC_CLOSE_DEVICE, 1, 10000));
      timer.reset();
      break;
  }
  std::vector<CallRecord> calls = TakeCalls();
  // At least two, not exactly two, because the trigger's own calls may follow. That unlock and
  // close stand first shows that reaping precedes the trigger's own work.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, lld::LLD_CC_UNLOCK_SCANNER);
  EXPECT_EQ(calls[1].code, lld::LLD_CC_CLOSE_DEVICE);
  // Both calls must carry the handle of the orphan, which connected first; the survivor's handle
  // here would mean that the wrong client was closed.
  EXPECT_EQ(calls[0].handle, 0x1001u);
  EXPECT_EQ(calls[1].handle, 0x1001u);
  EXPECT_EQ(module().ClientCount(), 1u);
  EXPECT_EQ(module().RegistrationCount(), 0u);
  EXPECT_FALSE(module().Busy().IsSet()) << "the dead reader's flag goes with it";
  // The reaped object's COM object still answers, but no call reaches a scanner.
  std::int32_t status = 0;
  EXPECT_EQ(orphan->UnlockScanner(&status), kScannerReaped);
  EXPECT_EQ(Control(orphan.get(), MRVHAL_CC_INFO), kScannerReaped);
  // Releasing an object that has already been reaped must not take a second client off the list,
  // so the count stays at 1.
  orphan = nullptr;
  EXPECT_EQ(module().ClientCount(), 1u);
}

// The lambda supplies the last part of the test name, as in
// Triggers/ReapTriggers.KilledClientIsUnlockedThenClosed/NextLock.
INSTANTIATE_TEST_SUITE_P(Triggers, ReapTriggers, ::testing::Values(Trigger::kLock, Trigger::kConnect, Trigger::kTick),
                         [](const auto& info) {
                           switch (info.param) {
                             case Trigger::kLock: return std::string("NextLock");
                             case Trigger::kConnect: return std::string("NextConnect");
                             case Trigger::kTick: return std::string("NextTick");
                           }
                           return std::string();
                         });

// However a client that paused the background poll ends, its pause ends
// with it: by its own control 34, its object's release (its connection's
// end), its death found by the next reaping, or its death before its
// control 33 was served (a request still queued when it was killed).
enum class RestEnd { kEnableControl, kReleased, kKilledThenReaped, kKilledBeforeItsRestIsServed };

class RestEnds : public Reaping, public ::testing::WithParamInterface<RestEnd> {
 protected:
  RestEnds() {
    auto background = std::make_unique<CMRVHALScanner>(&module(), module().Busy(), kSymbolicName, "DUNE9XK.dll", "",
                                                       true);
    // The raw pointer is taken before the move, as the unique_ptr is given up to the module on the
    // next line.
    poll_ = background.get();
    module().SetBackgroundScanner(std::move(background));
  }
  // Runs before the base fixture's destructor, so the background scanner is withdrawn while the
  // fixture still exists.
  ~RestEnds() override { module().SetBackgroundScanner(nullptr); }
  // Sends control 33 or 34 in the name of pid. The result is returned rather than asserted, so
  // each caller decides whether it matters.
  static HRESULT Rest(IMRVHAL* hal, std::uint32_t code, std::int32_t pid) {
    platform::Bstr out;
    platform::Variant id = platform::Variant::of_ui4(static_cast<std::uint32_t>(pid));
    platform::Variant result;
    return hal->Control(static_cast<std::int32_t>(code), nullptr, out.put(), id.get(), result.get());
  }

  // Not owned; it may be used only until the destructor withdraws the background scanner.
  CMRVHALScannerBase* poll_ = nullptr;
};

TEST_P(RestEnds, ThePollRunsAgainOnceTheClientEnds) {
  ClientProcess client;
  auto hal = NewClient();
  platform::Bstr out;
  platform::Variant id = platform::Variant::of_ui4(static_cast<std::uint32_t>(client.pid()));
  platform::Variant result;
  ASSERT_EQ(hal->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), id.get(), result.get()), S_OK);
  ASSERT_EQ(Control(hal.get(), MRVHAL_CC_CONNECT), S_OK);
  // Connected before any kill, because this connect would otherwise do the reaping that a later
  // step is meant to cause.
  auto survivor = NewClient();
  ASSERT_NO_FATAL_FAILURE(Connect(survivor.get()));
  // In the remaining case the pause is first sent after the death, so there is no registration and
  // no paused poll to check yet.
  if (GetParam() != RestEnd::kKilledBeforeItsRestIsServed) {
    ASSERT_EQ(Rest(hal.get(), MRVHAL_CC_DISABLE_BUTTON_THREAD, client.pid()), S_OK);
    ASSERT_EQ(module().RegistrationCount(), 1u);
    ASSERT_FALSE(poll_->GetPollEnable());
  }

  switch (GetParam()) {
    case RestEnd::kEnableControl:
      ASSERT_EQ(Rest(hal.get(), MRVHAL_CC_ENABLE_BUTTON_THREAD, client.pid()), S_OK);
      break;
    case RestEnd::kReleased:
      // Drops the test's reference while the client process still runs, so the pause has to end
      // through the release and not through a death.
      hal = nullptr;
      break;
    case RestEnd::kKilledThenReaped: {
      client.Kill();
      std::int32_t status = 0;
      // The lock of the survivor, which names this living process, starts the reaping that finds
      // the dead client.
      ASSERT_EQ(survivor->LockScanner(static_cast<std::int32_t>(::getpid()), &status, 10), S_OK);
      break;
    }
    case RestEnd::kKilledBeforeItsRestIsServed:
      client.Kill();
      // The result is left unchecked; what counts is that a pause served for a dead pid leaves no
      // registration and the poll enabled.
      Rest(hal.get(), MRVHAL_CC_DISABLE_BUTTON_THREAD, client.pid());
      break;
  }
  EXPECT_EQ(module().RegistrationCount(), 0u);
  EXPECT_TRUE(poll_->GetPollEnable());

  // Nor does anything later bring the pause back: the object's release, a
  // reaping, another client's rest and its end.
  hal = nullptr;
  module().ReapOrphanedScanners();
  // The one client left is the survivor, whichever way the other ended.
  EXPECT_EQ(module().ClientCount(), 1u);
  EXPECT_EQ(module().RegistrationCount(), 0u);
  EXPECT_TRUE(poll_->GetPollEnable());
  // A pause by a living process still takes hold after all this, and lasts until the survivor is
  // released.
  ASSERT_EQ(Rest(survivor.get(), MRVHAL_CC_DISABLE_BUTTON_THREAD, static_cast<std::int32_t>(::getpid())), S_OK);
  EXPECT_FALSE(poll_->GetPollEnable());
  survivor = nullptr;
  EXPECT_EQ(module().RegistrationCount(), 0u);
  EXPECT_TRUE(poll_->GetPollEnable());
}

INSTANTIATE_TEST_SUITE_P(Ends, RestEnds,
                         ::testing::Values(RestEnd::kEnableControl, RestEnd::kReleased, RestEnd::kKilledThenReaped,
                                           RestEnd::kKilledBeforeItsRestIsServed),
                         [](const auto& info) {
                           switch (info.param) {
                             case RestEnd::kEnableControl: return std::string("ItsEnableControl");
                             case RestEnd::kReleased: return std::string("ItsRelease");
                             case RestEnd::kKilledThenReaped: return std::string("KilledThenReaped");
                             case RestEnd::kKilledBeforeItsRestIsServed: return std::string("KilledBeforeItsRestIsServed");
                           }
                           return std::string();
                         });

// A stopped process does not run but still exists, so reaping must leave its object alone and send
// the adapter nothing, not even the unlock. Only after the kill do the unlock and the close
// appear.
TEST_F(Reaping, StoppedClientIsStillAClient) {
  ClientProcess client;
  auto hal = ClientOf(client.pid());
  client.Signal(SIGSTOP);
  TakeCalls();
  module().ReapOrphanedScanners();
  EXPECT_EQ(module().ClientCount(), 1u);
  EXPECT_TRUE(TakeCalls().empty());
  client.Signal(SIGCONT);
  client.Kill();
  module().ReapOrphanedScanners();
  EXPECT_EQ(module().ClientCount(), 0u);
  EXPECT_EQ(CodesOf(TakeCalls()), (std::vector<std::uint32_t>{lld::LLD_CC_UNLOCK_SCANNER, lld::LLD_CC_CLOSE_DEVICE}));
}

TEST_F(Reaping, ConnectWithAValueDoesNotReap) {
  ClientProcess client;
  auto orphan = ClientOf(client.pid());
  auto other = NewClient();
  client.Kill();
  TakeCalls();
  // This connect code carries a value: it opens the device but starts no reaping, so the dead
  // client is still counted beside the new one.
  ASSERT_EQ(Control(other.get(), 0x10E), S_OK) << "a connect all the same";
  EXPECT_EQ(CodesOf(TakeCalls()), std::vector<std::uint32_t>{lld::LLD_CC_OPEN_DEVICE});
  EXPECT_EQ(module().ClientCount(), 2u);
  // The plain connect on the same object does reap, which brings the count from 2 to 1.
  ASSERT_EQ(Control(other.get(), MRVHAL_CC_CONNECT), S_OK);
  EXPECT_EQ(module().ClientCount(), 1u);
}

TEST_F(Reaping, PidZeroIsAliveAndAPidOfNobodyIsNot) {
  auto never_told = NewClient();  // pid 0 until it says
  ASSERT_EQ(Control(never_told.get(), MRVHAL_CC_CONNECT), S_OK);
  auto nobody = NewClient();
  // Both plain connects come before the impossible pid is told, since a plain connect reaps.
  ASSERT_EQ(Control(nobody.get(), MRVHAL_CC_CONNECT), S_OK);
  platform::Bstr out;
  // As a decimal 1073741808, far above 4194304, the highest pid limit of Linux, and still positive
  // as a signed 32-bit value.
  platform::Variant id = platform::Variant::of_ui4(0x3FFFFFF0);  // beyond any pid the kernel hands out
  platform::Variant result;
  ASSERT_EQ(nobody->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), id.get(), result.get()), S_OK);
  TakeCalls();
  module().ReapOrphanedScanners();
  EXPECT_EQ(module().ClientCount(), 1u);
  // A close without an unlock, because this client never took the lock.
  EXPECT_EQ(CodesOf(TakeCalls()), std::vector<std::uint32_t>{lld::LLD_CC_CLOSE_DEVICE});
  EXPECT_EQ(Control(never_told.get(), MRVHAL_CC_GET_SUPPORTED), S_OK);
  EXPECT_EQ(Control(nobody.get(), MRVHAL_CC_GET_SUPPORTED), kScannerReaped);
}

}  // namespace
}  // namespace hal::testing
