// The button thread's test fixture: the background object over the fake
// adapter with short intervals, the button application's events, and a log
// of the thread's cycles that tests wait on.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "hal/buttons/background_scanner.h"
#include "hal/buttons/button_events.h"
#include "hal/settings_file/device_settings_file.h"
#include "hal/tests/hal_fixture.h"
#include "lld/interface/lld_adapter_abi.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/kernel_objects.h"

namespace hal::testing {

using Kind = PollCycle::Kind;

// Gives the button tests a scanner object they can watch. Background() builds it on first use with
// intervals of a few milliseconds and hands it to the module; its cycle_done callback copies each
// finished cycle into a CycleLog. Tests script the fake adapter, start the thread with an arrival
// event and wait on the log instead of sleeping. The log is shared by the reporting thread and the
// test thread under its own mutex, and the options are fixed once Background() has run.
inline constexpr const char* kFriendly = "DUNE9X #1";
inline constexpr std::uint32_t kWaitMs = 20000;

// The cycles the thread reported, for waiting on from the test thread.
class CycleLog {
 public:
  void Add(const PollCycle& cycle) {
    {
      std::lock_guard lock(mutex_);
      cycles_.push_back(cycle);
    }
    // Notified after the mutex is released, so a woken test thread doesn't run straight into a
    // lock still held here.
    changed_.notify_all();
  }
  // The condition runs with the log's mutex held, so it must not call Cycles() or another wait,
  // which would lock the same mutex again. False means kWaitMs passed first.
  bool WaitUntil(const std::function<bool(const std::vector<PollCycle>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return done(cycles_); });
  }
  bool WaitForCycles(std::size_t count) {
    return WaitUntil([&](const std::vector<PollCycle>& cycles) { return cycles.size() >= count; });
  }
  bool WaitForPolled(std::size_t count) {
    return WaitUntil([&](const std::vector<PollCycle>& cycles) { return Polled(cycles).size() >= count; });
  }
  // Returns a copy, so a test can walk it while the thread goes on adding cycles.
  std::vector<PollCycle> Cycles() {
    std::lock_guard lock(mutex_);
    return cycles_;
  }
  // Takes no lock and works on the list it is given, which lets WaitForPolled use it inside a
  // condition that already holds the mutex.
  static std::vector<PollCycle> Polled(const std::vector<PollCycle>& cycles) {
    std::vector<PollCycle> polled;
    std::copy_if(cycles.begin(), cycles.end(), std::back_inserter(polled),
                 [](const PollCycle& cycle) { return cycle.kind == Kind::kPolled; });
    return polled;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PollCycle> cycles_;
};

// A button poll's answer: nothing, a press, or a long press.
ControlStep Buttons(bool press, bool long_press = false);
// A paper-sensor poll's answer.
ControlStep Sensor(std::uint32_t state);

inline std::size_t CountOf(const std::vector<CallRecord>& calls, std::uint32_t code) {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const CallRecord& call) { return call.code == code; }));
}

class ButtonThread : public HalTest {
 protected:
  ButtonThread() {
    // The button application's events.
    paper_in_ = platform::Event::create(platform::EventReset::kManual, false, PaperInButtonEventName(kFriendly)).object;
    configure_ =
        platform::Event::create(platform::EventReset::kManual, false, ConfigureButtonEventName(kFriendly)).object;
    // With these two answers a poll sees neither a press nor paper, so a signal in a test comes
    // from what that test scripted itself.
    fake().ScriptControl(lld::LLD_CC_POLL_BUTTONS, Buttons(false));
    fake().ScriptControl(lld::LLD_CC_POLL_SENSOR, Sensor(0));
  }
  // Takes the object out before the fixture's members are destroyed, because its callbacks write
  // to log_ and before_open_calls_ and a cycle may still be running.
  ~ButtonThread() override { module().SetBackgroundScanner(nullptr); }

  CMRVHALBackgroundScanner& Background() {
    if (background_ == nullptr) {
      BackgroundOptions options;
      options.friendly_name = [this] {
        // Runs on the button thread while the test thread flips the flag, which is why the flag is
        // atomic.
        if (friendly_name_fails_) throw std::runtime_error("the device key can't be read");
        return std::string(kFriendly);
      };
      options.timing.first_wait_ms = 1;
      options.timing.poll_wait_ms = poll_wait_ms_;
      options.timing.signalled_wait_ms = 3;
      options.timing.paused_sleep_ms = 1;
      options.cycle_done = [this](const PollCycle& cycle) { log_.Add(cycle); };
      options.before_open = [this] { ++before_open_calls_; };
      auto background = std::make_unique<CMRVHALBackgroundScanner>(module(), std::move(options));
      // Taken before the move: the module owns the object afterwards, and background_ is a plain
      // pointer into it.
      background_ = background.get();
      module().SetBackgroundScanner(std::move(background));
    }
    return *background_;
  }
  // A failed ASSERT returns from this method alone, so tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void Start() { ASSERT_EQ(Background().SessionStateChanged(kDeviceArrival), platform::S_OK); }

  void SetPaperIn(int value) {
    CDeviceSettingsFile writer(kFriendly);
    ASSERT_TRUE(writer.WriteInt(kPaperInKey, value));
  }
  void SetMask(std::uint32_t mask) {
    platform::RegistryKey key;
    // Uses the same 32-bit view as GetDisableButtons; without the flag the value could land under
    // a key that the thread never reads.
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create("Software\\Kestrelon\\DUNE9X", platform::kKeyAllAccess | platform::kKeyWow64_32Key, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.set_dword("DisableButtons", mask), platform::kErrorSuccess);
  }
  // Registers (or unregisters) a connected client of this process, as a
  // settings page or the calibration tool does.
  void Register(IMRVHAL* client, std::uint32_t code) {
    platform::Bstr out;
    platform::Variant pid = platform::Variant::of_ui4(static_cast<std::uint32_t>(::getpid()));
    platform::Variant result;
    ASSERT_EQ(client->Control(static_cast<std::int32_t>(code), nullptr, out.put(), pid.get(), result.get()),
              platform::S_OK);
  }

  CycleLog log_;
  std::uint32_t poll_wait_ms_ = 2;  // set before the first Background()
  std::atomic<bool> friendly_name_fails_{false};
  std::atomic<int> before_open_calls_{0};
  platform::Event paper_in_;
  platform::Event configure_;
  CMRVHALBackgroundScanner* background_ = nullptr;
};

}  // namespace hal::testing
