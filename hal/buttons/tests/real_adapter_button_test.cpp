// The button thread on the shipped adapter, the real OEM library and the
// emulated scanner: a press or a sheet put in from another process (the
// scanner's control tool) reaches the button application, itself a process
// of its own, as its PaperIn event.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/core/bus.h"
#include "hal/buttons/background_scanner.h"
#include "hal/buttons/button_events.h"
#include "lld/util/device_class_key.h"
#include "lld/util/device_on_event.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/install_file.h"

namespace hal {
namespace {

constexpr const char* kFriendly = "DUNE9X";
constexpr const char* kReadyEvent = "Global\\ButtonPeerReady";
// Bounds each wait in this file, and is also passed as text to the button application.
constexpr std::uint32_t kWaitMs = 30000;

// A process that outlives the wait is terminated and reported as 99, so a hang becomes a failed
// comparison with 0 instead of blocking the test run.
std::uint32_t ExitCodeOf(platform::Process& process) {
  if (process.wait(kWaitMs) != platform::WaitResult::Signaled) {
    process.terminate(99);
    return 99;
  }
  return process.exit_code();
}

// The program's own path goes in as the first argument, ahead of the caller's. A negative
// stdout_fd leaves the option at its default. A failed start throws, which gtest reports as a
// failure of the running test.
platform::Process Spawn(const char* program, const std::vector<std::string>& arguments, int stdout_fd = -1) {
  platform::SpawnOptions options;
  if (stdout_fd >= 0) options.stdout_fd = stdout_fd;
  options.program = program;
  options.arguments = {program};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  platform::SpawnResult spawned = platform::Process::spawn(options);
  if (!spawned.process) throw std::runtime_error("cannot start " + std::string(program) + ": " + spawned.detail);
  return std::move(*spawned.process);
}

// Holds the module under test, its button thread's record of poll cycles, and the named events.
// The callback adds to the record while the test thread waits on it, so both go through mutex_.
class RealAdapterButtons : public oem::testing::BridgeDeviceTest {
 protected:
  void SetUp() override {
    BridgeDeviceTest::SetUp();
    // Both libraries, the registry values and the device event are in place before the module is
    // built and polling begins.
    platform::testing::install_file(root(), OEM_LIBRARY_FILE, "C:\\Windows\\System32\\DUNE9X.DLL");
    platform::testing::install_file(root(), DUNE9XK_PATH, "C:\\Windows\\System32\\DUNE9XK.dll");
    // The one path serves as the SymbolicName value, the source of the device event's name and the
    // module's setting, so the three agree.
    path_ = emulator::interface_path(emulator::DeviceConfig{}, 1);
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string(lld::kImageClassKey) + "\\0000", platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("SymbolicName", path_), platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("SerialNumber", emulator::kDefaultSerial), platform::kErrorSuccess);
    // Manual reset and signalled from the start, so a wait that succeeds does not clear it for the
    // next one.
    device_on_ =
        platform::Event::create(platform::EventReset::kManual, true, lld::DeviceOnEventName(path_)).object;
    // Created unset and before any application is spawned, so the wait in StartButtonApplication
    // ends only once the event is signalled.
    ready_ = platform::Event::create(platform::EventReset::kManual, false, kReadyEvent).object;
    Control("tray 1 clear");

    module_ = std::make_unique<CMRVHALServiceModule>(ScannerSettings{path_, "DUNE9XK.dll", ""});
    BackgroundOptions options;
    options.friendly_name = [] { return std::string(kFriendly); };
    // Short waits keep the polls about 20 ms apart, so the tests do not sit through long
    // intervals.
    options.timing.first_wait_ms = 1;
    options.timing.poll_wait_ms = 20;
    options.timing.signalled_wait_ms = 20;
    options.timing.paused_sleep_ms = 5;
    options.cycle_done = [this](const PollCycle& cycle) {
      {
        std::lock_guard lock(mutex_);
        cycles_.push_back(cycle);
      }
      // Notified after the lock is released, so the woken test thread does not run straight into a
      // held mutex.
      changed_.notify_all();
    };
    auto background = std::make_unique<CMRVHALBackgroundScanner>(*module_, std::move(options));
    // The raw pointer is taken before ownership moves into the module, and is usable only while
    // module_ lives.
    background_ = background.get();
    module_->SetBackgroundScanner(std::move(background));
  }
  void TearDown() override {
    // The module goes first, while the mutex and the vector used by its callback still exist and
    // before the base fixture is taken down.
    module_.reset();
    BridgeDeviceTest::TearDown();
  }

  // Starts polling and waits until a poll went through the adapter.
  void StartPolling() {
    ASSERT_EQ(background_->SessionStateChanged(kDeviceArrival), platform::S_OK);
    ASSERT_TRUE(background_->IsConnected()) << "the adapter opened the scanner";
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so a poll finished before this wait still counts;
    // cycles of other kinds do not end it.
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
      return std::any_of(cycles_.begin(), cycles_.end(),
                         [](const PollCycle& c) { return c.kind == PollCycle::Kind::kPolled; });
    }));
  }
  // The button application, waiting for PaperIn once its events exist.
  platform::Process StartButtonApplication(bool long_press) {
    std::vector<std::string> arguments = {"button-app", kFriendly, kReadyEvent, std::to_string(kWaitMs)};
    if (long_press) arguments.push_back("long");
    platform::Process application = Spawn(BUTTON_PEER, arguments);
    // Returning only after the ready event keeps a test from pressing the button before the
    // application is listening. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    EXPECT_EQ(platform::wait_for_single_object(ready_, kWaitMs), platform::kWaitObject0);
    return application;
  }
  // The control tool's answer ("ok") is of no interest here.
  std::uint32_t DeviceControl(const std::vector<std::string>& command) {
    // If the open fails, quiet is -1 and Spawn leaves the tool's output at its default.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    platform::Process tool = Spawn(DEVCTL, command, quiet);
    // The parent's descriptor can be closed once the tool has started, since the child holds its
    // own copy.
    if (quiet >= 0) ::close(quiet);
    return ExitCodeOf(tool);
  }

  std::string path_;
  platform::Event device_on_;
  platform::Event ready_;
  std::unique_ptr<CMRVHALServiceModule> module_;
  CMRVHALBackgroundScanner* background_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PollCycle> cycles_;
};

TEST_F(RealAdapterButtons, AButtonPressedFromAnotherProcessSetsPaperIn) {
  // Polling must be running first, then the application, and only then the press. A fatal failure
  // inside StartPolling returns only from that helper, so this wrapper is what stops the test.
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  platform::Process application = StartButtonApplication(false);
  ASSERT_EQ(DeviceControl({"button", "1", "0"}), 0u);
  EXPECT_EQ(ExitCodeOf(application), 0u);
}

TEST_F(RealAdapterButtons, ALongPressSetsConfigureThenPaperIn) {
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  platform::Process application = StartButtonApplication(true);
  // The application is told to expect a long press through its own "long" argument, so the two
  // must be changed together.
  ASSERT_EQ(DeviceControl({"button", "1", "0", "long"}), 0u);
  EXPECT_EQ(ExitCodeOf(application), 0u);
}

TEST_F(RealAdapterButtons, ASheetPutInFromAnotherProcessSetsPaperIn) {
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  platform::Process application = StartButtonApplication(false);
  // SetUp cleared tray 1, so the sheet arrives only with this command.
  ASSERT_EQ(DeviceControl({"paper", "1", "1"}), 0u);
  EXPECT_EQ(ExitCodeOf(application), 0u);
}

}  // namespace
}  // namespace hal
