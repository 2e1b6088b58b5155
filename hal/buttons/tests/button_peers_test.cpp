// The button thread with its peers in processes of their own: the button
// application waiting for a press, and a settings page changing PaperIn.
#include <string>

#include "hal/buttons/tests/button_thread_fixture.h"
#include "platform/process/process.h"

namespace hal::testing {
namespace {

// Runs the button thread in the test process over the fake adapter while its peers run as spawned
// programs, so the named events and the settings file are used across processes. Spawn starts a
// peer, and ExitCodeOf waits for its end and returns the code that tells which of the peer's steps
// failed. Where a thread is needed, the test waits for its first poll before a peer starts.
constexpr const char* kReadyEvent = "Global\\ButtonPeerReady";

// The program also goes in as the first argument, because the peer reads its mode from argv[1]. A
// peer that does not start throws, which fails the test at once.
platform::Process Spawn(const std::vector<std::string>& arguments) {
  platform::SpawnOptions options;
  options.program = BUTTON_PEER;
  options.arguments = {BUTTON_PEER};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  platform::SpawnResult spawned = platform::Process::spawn(options);
  if (!spawned.process) throw std::runtime_error("peer does not start: " + spawned.detail);
  return std::move(*spawned.process);
}

// 99 means the peer was still running after kWaitMs and was terminated; the peer's own codes are 0
// to 5 and 64, so the two can't be confused.
std::uint32_t ExitCodeOf(platform::Process& process) {
  if (process.wait(kWaitMs) != platform::WaitResult::Signaled) {
    process.terminate(99);
    return 99;
  }
  return process.exit_code();
}

class ButtonPeers : public ButtonThread, public ::testing::WithParamInterface<bool> {};

TEST_P(ButtonPeers, TheButtonApplicationInItsOwnProcessHearsAPress) {
  const bool long_press = GetParam();
  // The test's own events stand aside: the application makes them.
  paper_in_.close();
  configure_.close();
  platform::Event ready = platform::Event::create(platform::EventReset::kManual, false, kReadyEvent).object;
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(1));

  std::vector<std::string> arguments = {"button-app", kFriendly, kReadyEvent, std::to_string(kWaitMs)};
  if (long_press) arguments.push_back("long");
  platform::Process application = Spawn(arguments);
  // The application sets this after it has made both events, so the press scripted next can't come
  // before there is an event to set.
  ASSERT_EQ(platform::wait_for_single_object(ready, kWaitMs), platform::kWaitObject0);
  fake().RescriptControl(lld::LLD_CC_POLL_BUTTONS, {Buttons(true, long_press), Buttons(false)});
  EXPECT_EQ(ExitCodeOf(application), 0u);
  // The application may hear the event before the cycle that set it ends
  // and is logged.
  EXPECT_TRUE(log_.WaitUntil([](const std::vector<PollCycle>& cycles) {
    return std::any_of(cycles.begin(), cycles.end(), [](const PollCycle& c) { return c.paper_in_set; });
  }));
}

INSTANTIATE_TEST_SUITE_P(ShortAndLong, ButtonPeers, ::testing::Values(false, true));

TEST_F(ButtonThread, ASettingsPageInItsOwnProcessTurnsPaperInOffAndOn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(log_.WaitForPolled(1));
  for (int value : {0, 1}) {
    SCOPED_TRACE(value);
    platform::Process page = Spawn({"settings-page", kFriendly, std::to_string(value)});
    ASSERT_EQ(ExitCodeOf(page), 0u);
    // Counted after the page has exited: with 5 cycles seen, index 5 may have begun before the
    // change, so 6 and 7 are checked.
    const std::size_t seen = log_.Cycles().size();
    ASSERT_TRUE(log_.WaitForCycles(seen + 3));
    std::vector<PollCycle> cycles = log_.Cycles();
    for (std::size_t i = seen + 1; i < cycles.size(); ++i) EXPECT_EQ(cycles[i].paper_in, value) << "cycle " << i;
  }
}

TEST_F(ButtonThread, ASettingsPageWithNoHalPollingOnlyWritesTheFile) {
  platform::Process page = Spawn({"settings-page", kFriendly, "0"});
  // Code 4 comes after the write succeeded: no button thread has made the change event, so the
  // page finds nothing to open.
  EXPECT_EQ(ExitCodeOf(page), 4u);
  CDeviceSettingsFile reader(kFriendly, CDeviceSettingsFile::Access::kReadOnly);
  EXPECT_EQ(reader.ReadInt(kPaperInKey, kPaperInDefault), 0);
}

}  // namespace
}  // namespace hal::testing
