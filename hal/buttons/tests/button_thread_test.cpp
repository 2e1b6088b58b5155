// The button thread against the scripted fake adapter, with short intervals:
// what it signals, what it reads, when it pauses, and how it stops.
#include <signal.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "hal/buttons/tests/button_thread_fixture.h"
#include "lld/util/lld_errors.h"
#include "platform/sync/tests/child_process.h"

namespace hal::testing {
namespace {

using platform::S_OK;

// Drives the button thread through the fixture and checks it from three sides: the cycles it logs,
// the calls the fake adapter recorded and the button application's two events. A test scripts the
// adapter's answers, starts the thread and waits on the log for the state it needs before it
// asserts. Pauses come from a client's registration, and stops from session events sent to the
// background object. The parameterized suites repeat one scenario over masks, over the ways a
// pause can end and over the events that stop the thread.
TEST_F(ButtonThread, PaperPresentAtStartCountsOnceUntilTakenOutAndPutInAgain) {
  fake().RescriptControl(lld::LLD_CC_POLL_SENSOR, {Sensor(1)});
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(4));
  std::vector<PollCycle> polled = CycleLog::Polled(log_.Cycles());
  EXPECT_TRUE(polled[0].inserted);
  EXPECT_TRUE(polled[0].paper_in_set);
  // The sensor goes on answering 1 in these cycles, so an insertion is the change from absent to
  // present, not the presence itself.
  for (std::size_t i = 1; i < polled.size(); ++i) EXPECT_FALSE(polled[i].inserted) << "cycle " << i;
  EXPECT_TRUE(paper_in_.is_signalled());
  EXPECT_FALSE(configure_.is_signalled());

  // The lock waits 500 ms, and only the first one re-reads the configuration.
  std::vector<CallRecord> calls = fake().Calls();
  std::vector<CallRecord> locks;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(locks),
               [](const CallRecord& call) { return call.code == lld::LLD_CC_LOCK_SCANNER; });
  ASSERT_GE(locks.size(), 2u);
  // Two little-endian words: 500 is 0x1F4, hence F4 01 00 00, and then the flags, 0 in the first
  // lock and 1 in the next.
  const std::vector<std::uint8_t> first = {0xF4, 0x01, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> later = {0xF4, 0x01, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(locks[0].in_buffer, first);
  EXPECT_EQ(locks[1].in_buffer, later);
  auto sensor = std::find_if(calls.begin(), calls.end(),
                             [](const CallRecord& call) { return call.code == lld::LLD_CC_POLL_SENSOR; });
  ASSERT_NE(sensor, calls.end());
  EXPECT_EQ(sensor->in_string, kPaperPresentSensor);

  // A manual-reset event stays set after the first insertion, so without the reset the last check
  // would pass on the old signal.
  paper_in_.reset();
  // The 0 has to come first: a sensor that kept answering 1 would give no second change to count.
  fake().RescriptControl(lld::LLD_CC_POLL_SENSOR, {Sensor(0), Sensor(1)});
  ASSERT_TRUE(log_.WaitUntil([](const std::vector<PollCycle>& cycles) {
    return std::count_if(cycles.begin(), cycles.end(), [](const PollCycle& c) { return c.inserted; }) == 2;
  }));
  EXPECT_TRUE(paper_in_.is_signalled());
}

TEST_F(ButtonThread, LongPressSetsConfigureThenPaperIn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(1));
  bool configure_first = false;
  // Both events stay set once signalled, so a look after the cycle couldn't tell their order; the
  // watcher reads Configure at the moment PaperIn wakes it.
  std::thread watcher([&] {
    // Whoever wakes on PaperIn finds Configure already set.
    if (platform::wait_for_single_object(paper_in_, kWaitMs) == platform::kWaitObject0) {
      configure_first = configure_.is_signalled();
    }
  });
  fake().RescriptControl(lld::LLD_CC_POLL_BUTTONS, {Buttons(true, true), Buttons(false)});
  // The join also orders the watcher's write to the plain bool before the read below.
  watcher.join();
  EXPECT_TRUE(configure_first);
  // PaperIn is set inside the cycle, and the cycle is logged at its end, so the watcher can be
  // done before the log has the entry.
  ASSERT_TRUE(log_.WaitUntil([](const std::vector<PollCycle>& cycles) {
    return std::any_of(cycles.begin(), cycles.end(), [](const PollCycle& c) { return c.long_press; });
  }));
  for (const PollCycle& cycle : log_.Cycles()) {
    if (!cycle.long_press) continue;
    EXPECT_TRUE(cycle.configure_set);
    EXPECT_TRUE(cycle.paper_in_set);
  }
}

TEST_F(ButtonThread, AShortPressSetsOnlyPaperInAndMissingEventsDoNothing) {
  // Closes the fixture's handles, so the thread finds no event to open by name, as when no button
  // application runs.
  paper_in_.close();
  configure_.close();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(1));
  fake().RescriptControl(lld::LLD_CC_POLL_BUTTONS, {Buttons(true), Buttons(false)});
  // Waits for a cycle that did see the press; without one the checks below would hold for a thread
  // that had nothing to signal.
  ASSERT_TRUE(log_.WaitUntil([](const std::vector<PollCycle>& cycles) {
    return std::any_of(cycles.begin(), cycles.end(), [](const PollCycle& c) { return c.pressed; });
  }));
  for (const PollCycle& cycle : log_.Cycles()) {
    EXPECT_FALSE(cycle.paper_in_set);
    EXPECT_FALSE(cycle.configure_set);
  }
}

// mask, long_press and insert set the scene; configure and paper_in are the events expected to be
// set after it.
struct MaskRow {
  std::uint32_t mask;
  bool long_press;
  bool insert;
  bool configure;
  bool paper_in;
};

class ButtonThreadMask : public ButtonThread, public ::testing::WithParamInterface<MaskRow> {};

TEST_P(ButtonThreadMask, SignalsWhatTheMaskLeaves) {
  const MaskRow& row = GetParam();
  // The mask and both answers are in place before the start, so the first poll already works with
  // them; an event set by an earlier unmasked poll would stay set.
  ASSERT_NO_FATAL_FAILURE(SetMask(row.mask));
  fake().RescriptControl(lld::LLD_CC_POLL_BUTTONS, {Buttons(true, row.long_press)});
  fake().RescriptControl(lld::LLD_CC_POLL_SENSOR, {Sensor(row.insert ? 1 : 0)});
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(2));
  EXPECT_EQ(configure_.is_signalled(), row.configure);
  EXPECT_EQ(paper_in_.is_signalled(), row.paper_in);
}

// In the fourth row 0x1 drops the long press whole, so Configure stays unset while the insertion
// sets PaperIn. In the seventh, 0x10000 drops the press but keeps longPress, so the insertion sets
// both. The last adds 0x40000, which drops that insertion too, and nothing is set.
INSTANTIATE_TEST_SUITE_P(Masks, ButtonThreadMask,
                         ::testing::Values(MaskRow{0, false, false, false, true}, MaskRow{0, true, false, true, true},
                                           MaskRow{0x1, false, false, false, false},
                                           MaskRow{0x1, true, true, false, true},
                                           MaskRow{0x4, false, true, false, true},
                                           MaskRow{0x10000, true, false, false, false},
                                           MaskRow{0x10000, true, true, true, true},
                                           MaskRow{0x10000, false, false, false, true},
                                           MaskRow{0x50000, true, true, false, false}));

TEST_F(ButtonThread, PaperInZeroNeverPollsTheSensor) {
  ASSERT_NO_FATAL_FAILURE(SetPaperIn(0));
  // Paper is reported present, so a thread that polled the sensor in spite of the setting would
  // log an insertion and set PaperIn.
  fake().RescriptControl(lld::LLD_CC_POLL_SENSOR, {Sensor(1)});
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(4));
  EXPECT_EQ(CountOf(fake().Calls(), lld::LLD_CC_POLL_SENSOR), 0u);
  for (const PollCycle& cycle : log_.Cycles()) EXPECT_FALSE(cycle.inserted);
  EXPECT_FALSE(paper_in_.is_signalled());
}

TEST_F(ButtonThread, ASettingsChangeActsWithinOneCycle) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(1));
  // The thread made the event; the settings page opens it.
  platform::Created<platform::Event> changed = platform::Event::open(UserSettingsChangedEventName(kFriendly));
  ASSERT_TRUE(changed.ok());

  for (int value : {0, 1}) {
    SCOPED_TRACE(value);
    ASSERT_NO_FATAL_FAILURE(SetPaperIn(value));
    // Set after the file is written, so a cycle that reacts to the event finds the new value
    // there.
    changed.object.set();
    // The cycle running now may have read the file already; the next one can't have.
    const std::size_t seen = log_.Cycles().size();
    // With 10 cycles seen it waits for 13: index 10 is left unchecked, and 11 and 12 must show the
    // new value.
    ASSERT_TRUE(log_.WaitForCycles(seen + 3));
    std::vector<PollCycle> cycles = log_.Cycles();
    for (std::size_t i = seen + 1; i < cycles.size(); ++i) {
      EXPECT_EQ(cycles[i].paper_in, value) << "cycle " << i;
      // A cycle of another kind may end before it comes to the sensor, so sensor_polled is
      // compared for completed polls alone.
      if (cycles[i].kind == Kind::kPolled) {
        EXPECT_EQ(cycles[i].sensor_polled, value != 0) << "cycle " << i;
      }
    }
  }
  EXPECT_TRUE(changed.object.is_signalled()) << "the HAL leaves the event to the settings pages";
}

TEST_F(ButtonThread, ARegistrationPausesPollingAndTheFirstEventAfterItIsDropped) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(1));
  auto client = NewClient();
  ASSERT_NO_FATAL_FAILURE(Connect(client.get()));
  ASSERT_NO_FATAL_FAILURE(Register(client.get(), MRVHAL_CC_DISABLE_BUTTON_THREAD));
  EXPECT_FALSE(Background().GetPollEnable());

  const auto paused = [](const std::vector<PollCycle>& cycles) {
    return std::count_if(cycles.begin(), cycles.end(), [](const PollCycle& c) { return c.kind == Kind::kPaused; });
  };
  ASSERT_TRUE(log_.WaitUntil([&](const std::vector<PollCycle>& cycles) { return paused(cycles) >= 1; }));
  // Counted once a paused cycle is in the log, because a poll under way when the client registered
  // could still have added a call.
  const std::size_t polls = CountOf(fake().Calls(), lld::LLD_CC_POLL_BUTTONS);
  ASSERT_TRUE(log_.WaitUntil([&](const std::vector<PollCycle>& cycles) { return paused(cycles) >= 4; }));
  EXPECT_EQ(CountOf(fake().Calls(), lld::LLD_CC_POLL_BUTTONS), polls) << "a paused thread leaves the adapter alone";

  // Scripted while the thread is paused. The press is repeated in later polls, so the first one
  // after the pause can drop it and the second can signal it.
  fake().RescriptControl(lld::LLD_CC_POLL_BUTTONS, {Buttons(true)});
  // Taken before the pause ends, so the poll made at its end falls in the slice that starts here;
  // paused cycles logged after this point are filtered out by Polled.
  const std::size_t before = log_.Cycles().size();
  ASSERT_NO_FATAL_FAILURE(Register(client.get(), MRVHAL_CC_ENABLE_BUTTON_THREAD));
  EXPECT_TRUE(Background().GetPollEnable());
  ASSERT_TRUE(log_.WaitUntil([&](const std::vector<PollCycle>& cycles) {
    return CycleLog::Polled({cycles.begin() + static_cast<std::ptrdiff_t>(before), cycles.end()}).size() >= 2;
  }));
  std::vector<PollCycle> cycles = log_.Cycles();
  std::vector<PollCycle> after = CycleLog::Polled({cycles.begin() + static_cast<std::ptrdiff_t>(before), cycles.end()});
  EXPECT_TRUE(after[0].pressed);
  // The press is still reported as seen: dropped says that it was kept from the events, not that
  // the poll missed it.
  EXPECT_TRUE(after[0].dropped);
  EXPECT_FALSE(after[0].paper_in_set);
  EXPECT_EQ(after[0].lock_flags, 0u) << "the first lock after a pause re-reads the configuration";
  EXPECT_FALSE(after[1].dropped);
  EXPECT_TRUE(after[1].paper_in_set);
  EXPECT_TRUE(paper_in_.is_signalled());
}

// However the pause ends (the client's control 34, its object's release,
// its death found by a reaping), the thread polls at once, not a cycle's
// wait later, and the end returns to whoever ended it only after that poll:
// it drops the press the buttons kept from the pause, so a press made after
// the pause ended is never kept with it.
enum class PauseEnd { kEnableControl, kReleased, kKilledThenReaped };

class ButtonThreadPauseEnd : public ButtonThread, public ::testing::WithParamInterface<PauseEnd> {};

// Each way of ending the pause must itself bring about the one poll checked here. The long cycle
// wait keeps an ordinary cycle from supplying it, and the log is read straight after the ending
// call, without a wait.
TEST_P(ButtonThreadPauseEnd, ThePollAfterAPauseComesAtOnce) {
  poll_wait_ms_ = 600000;  // a cycle's wait is longer than any test
  platform::testing::NotePipe note;
  // The child blocks in receive(), so the client registered under its process id has a living
  // owner until the kill.
  platform::testing::ChildProcess process([&note] { return note.receive() == 'x' ? 0 : 1; });
  // Reaping goes by the client's process, so that case needs an id whose process can be killed;
  // the other two use the test's own.
  const std::uint32_t pid = GetParam() == PauseEnd::kKilledThenReaped ? static_cast<std::uint32_t>(process.pid())
                                                                      : static_cast<std::uint32_t>(::getpid());
  // The object is made before the client registers and the thread starts after it, so the thread
  // begins in a pause.
  Background();
  auto client = NewClient();
  platform::Bstr out;
  platform::Variant id = platform::Variant::of_ui4(pid);
  platform::Variant result;
  ASSERT_EQ(client->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), id.get(), result.get()), S_OK);
  ASSERT_EQ(client->Control(MRVHAL_CC_DISABLE_BUTTON_THREAD, nullptr, out.put(), id.get(), result.get()), S_OK);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitUntil([](const std::vector<PollCycle>& cycles) {
    return !cycles.empty() && cycles.back().kind == Kind::kPaused;
  }));
  // A press during the pause, kept by the buttons.
  fake().RescriptControl(lld::LLD_CC_POLL_BUTTONS, {Buttons(true), Buttons(false)});

  switch (GetParam()) {
    case PauseEnd::kEnableControl:
      ASSERT_EQ(client->Control(MRVHAL_CC_ENABLE_BUTTON_THREAD, nullptr, out.put(), id.get(), result.get()), S_OK);
      break;
    case PauseEnd::kReleased:
      // Lets go of the test's reference without an enable control, so the object's release is what
      // has to end the pause.
      client = nullptr;
      break;
    case PauseEnd::kKilledThenReaped:
      process.kill_now();
      // The wait has to come before the reaping, which looks for clients whose process has ended.
      // An end by signal is reported as 128 plus its number, so SIGKILL, 9, gives 137.
      EXPECT_EQ(process.wait(), 128 + SIGKILL);
      module().ReapOrphanedScanners();
      break;
  }
  // There is deliberately no wait: the poll must be in the log by the time the call that ended the
  // pause returns.
  const std::vector<PollCycle> at_end = CycleLog::Polled(log_.Cycles());
  ASSERT_GE(at_end.size(), 1u) << "the pause's end returned before the buttons were polled";
  EXPECT_TRUE(at_end[0].pressed);
  EXPECT_TRUE(at_end[0].dropped);
  EXPECT_FALSE(at_end[0].paper_in_set);
  EXPECT_EQ(at_end[0].lock_flags, 0u) << "the first lock after a pause re-reads the configuration";
  EXPECT_FALSE(paper_in_.is_signalled());
}

// A pause whose end cannot poll (the scanner is held meanwhile by another
// client) leaves the drop to the thread's first poll that can: a press kept
// from the pause still starts nothing.
TEST_F(ButtonThread, APauseEndThatCannotPollLeavesTheDropToTheFirstPoll) {
  Background();
  auto client = NewClient();
  ASSERT_NO_FATAL_FAILURE(Connect(client.get()));
  ASSERT_NO_FATAL_FAILURE(Register(client.get(), MRVHAL_CC_DISABLE_BUTTON_THREAD));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitUntil([](const std::vector<PollCycle>& cycles) {
    return !cycles.empty() && cycles.back().kind == Kind::kPaused;
  }));
  fake().RescriptControl(lld::LLD_CC_POLL_BUTTONS, {Buttons(true), Buttons(false)});
  // The first lock after this fails as in use and the next succeeds, so the poll made for the
  // pause's end gets nowhere and a later one does the work.
  fake().RescriptControl(lld::LLD_CC_LOCK_SCANNER, {AdapterFailure(lld::LLD_ERR_IN_USE), ControlStep{}});
  ASSERT_NO_FATAL_FAILURE(Register(client.get(), MRVHAL_CC_ENABLE_BUTTON_THREAD));
  ASSERT_TRUE(log_.WaitForPolled(1));
  const std::vector<PollCycle> cycles = log_.Cycles();
  // Shows that the failure did happen; otherwise the first successful poll could have been the one
  // at the pause's end, a case the suite above covers.
  EXPECT_TRUE(std::any_of(cycles.begin(), cycles.end(), [](const PollCycle& c) { return c.kind == Kind::kLockFailed; }));
  const std::vector<PollCycle> polled = CycleLog::Polled(cycles);
  EXPECT_TRUE(polled[0].pressed);
  // The failed attempt did not use up the drop: it still applies to the first poll that gets the
  // lock.
  EXPECT_TRUE(polled[0].dropped);
  EXPECT_FALSE(paper_in_.is_signalled());
}

// The last argument names each case, so a failure is reported as ItsRelease, for example, instead
// of by its index.
INSTANTIATE_TEST_SUITE_P(Ends, ButtonThreadPauseEnd,
                         ::testing::Values(PauseEnd::kEnableControl, PauseEnd::kReleased, PauseEnd::kKilledThenReaped),
                         [](const auto& info) {
                           switch (info.param) {
                             case PauseEnd::kEnableControl: return std::string("ItsEnableControl");
                             case PauseEnd::kReleased: return std::string("ItsRelease");
                             case PauseEnd::kKilledThenReaped: return std::string("KilledThenReaped");
                           }
                           // Not reached with the three values listed above; it gives the path
                           // past the switch a return value.
                           return std::string();
                         });

TEST_F(ButtonThread, AnOpenThatFailedIsTriedAgain) {
  fake().ScriptControl(lld::LLD_CC_OPEN_DEVICE, AdapterFailure(lld::LLD_ERR_IN_USE));
  fake().ScriptControl(lld::LLD_CC_OPEN_DEVICE, AdapterFailure(lld::LLD_ERR_IN_USE));
  fake().ScriptControl(lld::LLD_CC_OPEN_DEVICE, ControlStep{});
  ASSERT_NO_FATAL_FAILURE(Start());
  // The thread counts as running whether or not it has the device yet, so failed opens don't make
  // the start fail.
  EXPECT_TRUE(Background().ThreadRunning());
  ASSERT_TRUE(log_.WaitForPolled(1));
  std::vector<PollCycle> cycles = log_.Cycles();
  EXPECT_EQ(cycles.front().kind, Kind::kNoDevice);
  // Two scripted failures and the success: once connected, the thread does not open the device
  // again for its next polls.
  EXPECT_EQ(CountOf(fake().Calls(), lld::LLD_CC_OPEN_DEVICE), 3u);
  // What an open needs is asked for before each try (the HAL makes its
  // device-on event there when it could not at its start).
  EXPECT_EQ(before_open_calls_.load(), 3);
  EXPECT_TRUE(Background().IsConnected());
}

TEST_F(ButtonThread, AFailedPollLockReapsEndedClients) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(1));
  platform::testing::ChildProcess ended([] { return 0; });
  // Waited for first, so the process id given to the client belongs to a process that has already
  // ended.
  ASSERT_EQ(ended.wait(), 0);
  auto orphan = NewClient();
  platform::Bstr out;
  platform::Variant pid = platform::Variant::of_ui4(static_cast<std::uint32_t>(ended.pid()));
  platform::Variant result;
  ASSERT_EQ(orphan->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), pid.get(), result.get()), S_OK);
  // The orphan is the one client counted; the background object, although connected, is not among
  // them.
  ASSERT_EQ(module().ClientCount(), 1u);

  // From here the poll's lock fails as in use, which is what makes the thread look for clients
  // that ended while holding the scanner.
  fake().RescriptControl(lld::LLD_CC_LOCK_SCANNER, {AdapterFailure(lld::LLD_ERR_IN_USE)});
  ASSERT_TRUE(log_.WaitUntil([](const std::vector<PollCycle>& cycles) {
    return std::any_of(cycles.begin(), cycles.end(), [](const PollCycle& c) { return c.kind == Kind::kLockFailed; });
  }));
  EXPECT_EQ(module().ClientCount(), 0u);
  // The test still holds its pointer to the reaped object, which now refuses to connect and
  // answers kScannerReaped.
  EXPECT_EQ(Control(orphan.get(), MRVHAL_CC_CONNECT), kScannerReaped);
}

class ButtonThreadStop : public ButtonThread, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(ButtonThreadStop, WaitsForTheCycleInTheAdapterThenCloses) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(1));
  fake().BlockNext(lld::LLD_CC_POLL_BUTTONS);
  ASSERT_TRUE(fake().WaitBlocked(kWaitMs));
  // The stop joins the button thread, which is held inside the adapter until Release(). Called on
  // the test thread, it would never get as far as that line.
  std::thread stopper([&] { Background().SessionStateChanged(GetParam()); });
  fake().Release();
  stopper.join();
  EXPECT_FALSE(Background().ThreadRunning());
  EXPECT_FALSE(Background().IsConnected());

  // The blocked poll ended its cycle (unlock) before the device was closed,
  // and nothing reached the adapter after the close.
  std::vector<std::uint32_t> codes = CodesOf(fake().Calls());
  auto close = std::find(codes.begin(), codes.end(), lld::LLD_CC_CLOSE_DEVICE);
  ASSERT_NE(close, codes.end());
  // The close must be the last call of all: a cycle still running after it would show up here as a
  // later code.
  EXPECT_EQ(close + 1, codes.end());
  // Makes sure there are two entries before the close, so the steps back below stay inside the
  // list.
  ASSERT_GE(close - codes.begin(), 2);
  EXPECT_EQ(*(close - 1), lld::LLD_CC_SESSION_STATE_CHANGED);
  EXPECT_EQ(*(close - 2), lld::LLD_CC_UNLOCK_SCANNER);

  // A further stop changes nothing; a resume starts again and tells the adapter.
  const std::size_t calls = fake().Calls().size();
  EXPECT_EQ(Background().SessionStateChanged(GetParam()), S_OK);
  EXPECT_EQ(fake().Calls().size(), calls);
  EXPECT_EQ(Background().SessionStateChanged(kPowerResumeAutomatic), S_OK);
  EXPECT_TRUE(Background().ThreadRunning());
  std::vector<CallRecord> after = fake().Calls();
  // A resume adds at least two calls, the open and then the notice to the adapter. Both are made
  // before SessionStateChanged returns, so the list is read without a wait.
  ASSERT_GE(after.size(), calls + 2);
  EXPECT_EQ(after[calls].code, lld::LLD_CC_OPEN_DEVICE);
  auto resumed = std::find_if(after.begin() + static_cast<std::ptrdiff_t>(calls), after.end(), [](const CallRecord& c) {
    return c.code == lld::LLD_CC_SESSION_STATE_CHANGED;
  });
  ASSERT_NE(resumed, after.end());
  // Little-endian 0x4112: the adapter hears this code, not the 0x4012 that was passed in.
  EXPECT_EQ(resumed->in_buffer, (std::vector<std::uint8_t>{0x12, 0x41, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(StopSuspendRemoval, ButtonThreadStop,
                         ::testing::Values(kServiceStopping, kPowerSuspend, kDeviceRemoveComplete));

TEST_F(ButtonThread, ArrivalsAndRemovalsFromTwoThreadsCloseEveryOpen) {
  CMRVHALBackgroundScanner& background = Background();
  std::thread arrivals([&] {
    for (int i = 0; i < 20; ++i) background.SessionStateChanged(kDeviceArrival);
  });
  std::thread removals([&] {
    // Alternates suspend and removal, so both kinds of stop run against the arrivals.
    for (int i = 0; i < 20; ++i) background.SessionStateChanged(i % 2 ? kDeviceRemoveComplete : kPowerSuspend);
  });
  arrivals.join();
  removals.join();
  // Either thread may finish last, so this closes whatever a late arrival left open; without it
  // the counts below could differ by one.
  background.SessionStateChanged(kDeviceRemoveComplete);
  EXPECT_FALSE(background.ThreadRunning());
  EXPECT_FALSE(background.IsConnected());
  std::vector<CallRecord> calls = fake().Calls();
  EXPECT_EQ(CountOf(calls, lld::LLD_CC_OPEN_DEVICE), CountOf(calls, lld::LLD_CC_CLOSE_DEVICE));
  EXPECT_EQ(CountOf(calls, lld::LLD_CC_LOCK_SCANNER), CountOf(calls, lld::LLD_CC_UNLOCK_SCANNER));
  EXPECT_EQ(fake().OverlappingCalls(), 0u);
}

TEST_F(ButtonThread, AThreadEndedByAnExceptionStartsAgainOnTheNextArrival) {
  // The FriendlyName callback now throws on the button thread, so the exception has to be caught
  // there or it would end the whole process.
  friendly_name_fails_ = true;
  ASSERT_NO_FATAL_FAILURE(Start());
  CMRVHALBackgroundScanner& background = Background();
  // It ended before it said it runs, and the service goes on.
  EXPECT_FALSE(background.ThreadRunning());
  // Cleared before the resume, so the new thread's callback succeeds. Waiting for a poll
  // afterwards shows that it does its work and not merely that it started.
  friendly_name_fails_ = false;
  ASSERT_EQ(background.SessionStateChanged(kPowerResumeAutomatic), platform::S_OK);
  EXPECT_TRUE(background.ThreadRunning());
  ASSERT_TRUE(log_.WaitForPolled(1));
}

TEST_F(ButtonThread, OtherEventsAndASecondArrivalLeaveTheThreadAlone) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(1));
  for (std::uint32_t type : {1u, 2u, 0x8002u, kDeviceArrival}) {
    EXPECT_EQ(Background().SessionStateChanged(type), S_OK);
    EXPECT_TRUE(Background().ThreadRunning());
  }
  // The repeated arrival found the thread running and opened nothing more, and none of the four
  // events was passed on to the adapter.
  EXPECT_EQ(CountOf(fake().Calls(), lld::LLD_CC_OPEN_DEVICE), 1u);
  EXPECT_EQ(CountOf(fake().Calls(), lld::LLD_CC_SESSION_STATE_CHANGED), 0u);
}

}  // namespace
}  // namespace hal::testing
