// Two scanners on a machine with the package its installer put there, each
// attached after the install, nothing placed by hand: the monitor installs
// each one's node, the device's installation its values and its own HAL
// service. Each press (the button application waiting on both), each front
// end job asked for a unit, scans that unit's sheets and leaves the other's
// tray alone. Unplugged and plugged back with another serial number, the
// second scanner is served under the new number: its HAL has it, and its
// button and its paper put in start batches.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hal/settings_file/device_settings_file.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_status.h"
#include "platform/sync/kernel_objects.h"
#include "platform/text/case_fold.h"
#include "tools/main_job/installed_scanner.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"
#include "tools/main_job/tests/monitor_sweeps.h"
#include "tools/package_maker/tests/run_to_end.h"
#include "tools/system_programs/machine_setup.h"

namespace {

using namespace mainjob::testing;

constexpr auto kLimit = std::chrono::seconds(120);
constexpr const char* kModel = "Kestrelon Duneskipper 9X";
constexpr const char* kFirstSerial = "D9XEMU00001";  // the emulator's own scanner
constexpr const char* kSecondSerial = "D9XEMU00002";
constexpr const char* kChangedSerial = "D9XEMU00003";

// A scanner's device as its installation left it.
struct Installed {
  std::string friendly_name;
  std::string service;        // its HAL's service
  std::string serial_number;  // the device value its HAL keeps
};

// The node whose SymbolicName carries `serial`, once its HAL service runs.
std::optional<Installed> Look(const std::string& serial) {
  std::string missing;
  const std::optional<mainjob::InstalledScanner> found = mainjob::FindInstalledScanner(serial, &missing);
  if (!found) return std::nullopt;
  return Installed{found->friendly_name, found->service, found->serial_number};
}

std::uint32_t RunningPid(const std::string& service) {
  platform::ServiceStatus status;
  if (platform::query_service_status(service, status) != platform::kErrorSuccess ||
      status.current_state != platform::kServiceRunning) {
    return 0;
  }
  return status.process_id;
}

class InstalledTwoScanners : public MainJobRun {
 protected:
  // The package installed with no scanner attached, then the first scanner:
  // the front end waits for its installation (it ends on the empty feeder).
  // Only presses start a batch on the first two units.
  void SetUp() override {
    MainJobRun::SetUp();
    ASSERT_NO_THROW(system_programs::SetUpMachine(root()));
    Device("detach 1");
    Device("tray 1 clear");
    for (const std::string& name : {std::string(kModel), std::string(kModel) + " #2"}) {
      ASSERT_NO_FATAL_FAILURE(PaperIn(name, 0));
    }
    ASSERT_EQ(package_maker::testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "install"},
                                               Output("install.txt")),
              0u);
    Device("attach 1");
    ASSERT_EQ(Job(kFirstSerial, "first-installed", 3), 3u) << Said("first-installed");
    const std::optional<Installed> first = Look(kFirstSerial);
    ASSERT_TRUE(first);
    first_ = *first;
  }
  void TearDown() override {
    app_.reset();
    if (HasFailure()) {
      // What the monitor did, for the failure's reader.
      std::ifstream log(root().drive_c() / "Log" / "DUNE9XMonitor.log");
      std::cerr << std::string(std::istreambuf_iterator<char>(log), {});
    }
    platform::RegistryKey services;
    if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
            .open("SYSTEM\\CurrentControlSet\\Services", platform::kKeyRead | platform::kKeyWow64_64Key, services) ==
        platform::kErrorSuccess) {
      std::string name;
      for (std::uint32_t i = 0; services.enum_key(i, name) == platform::kErrorSuccess; ++i) {
        platform::ServiceStatus status;
        platform::stop_service_and_wait(name, 15000, status);
      }
    }
  }

  // The settings page's PaperIn of the unit `name`, and its word to the HAL.
  void PaperIn(const std::string& name, int value) {
    hal::CDeviceSettingsFile settings(name, hal::CDeviceSettingsFile::Access::kReadWrite, root());
    ASSERT_TRUE(settings.WriteInt(hal::kPaperInKey, value));
    platform::Created<platform::Event> changed = platform::Event::create(
        platform::EventReset::kManual, false, hal::UserSettingsChangedEventName(name));
    if (changed.ok()) changed.object.set();
  }

  // The monitor's passes begun and ended, by its trace log.
  std::pair<std::size_t, std::size_t> Sweeps() const { return mainjob::testing::MonitorSweeps(root()); }
  // Changes the bus with `command` ("detach H", "add ..."), which the monitor
  // answers with a pass of its own. A second unit's installation restarts the
  // HAL services twice in it (the forced driver update reaches the first
  // unit's node too, then the pass runs again with them stopped), so the
  // wait is for that pass's end and, given a `serial`, that unit's HAL.
  // `running` names the HAL service the pass leaves running (the first
  // unit's unless it was unplugged).
  Installed Plug(const std::string& command, const std::string& serial = {}, std::string running = {}) {
    if (running.empty()) running = first_.service;
    const std::size_t begun = Sweeps().first;
    Device(command);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      const auto [started, ended] = Sweeps();
      if (ended > begun && started == ended && RunningPid(running) != 0) {
        if (serial.empty()) return {};
        if (std::optional<Installed> installed = Look(serial)) return *installed;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << command << ": the monitor's pass did not end or " << serial << " is not served";
        return {};
      }
      // The next look after a service's record changes (a pass ends by
      // starting the HAL services again), or 50 ms.
      platform::ServiceStatus pause;
      platform::wait_for_service_state(running, platform::kServicePaused, 50, pause);
    }
  }

  // The front end asked for the scanner of `serial`: its exit code.
  std::uint32_t Job(const std::string& serial, const std::string& name, std::uint32_t expected = 0) {
    return package_maker::testing::RunToEnd(
        {DUNE9X_SCAN_PATH, "--road", "installed", "--scanner", serial, "--source", "duplex", "--output",
         Output(name).string()},
        Output(name + ".txt"), expected);
  }
  std::string Said(const std::string& name) const {
    std::ifstream in(Output(name + ".txt"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The synthetic sheets in scanner `handle`'s tray, top first.
  std::vector<std::uint32_t> Tray(int handle) {
    std::vector<std::uint32_t> sheets;
    std::istringstream lines(Device("tray " + std::to_string(handle)));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("synthetic-", 0) == 0) sheets.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(10))));
    }
    return sheets;
  }
  // Loads `sheets` sheets numbered past `past` more (each scanner numbers its
  // own; a load takes the place of the tray).
  std::vector<std::uint32_t> Load(int handle, std::uint32_t sheets, std::uint32_t past) {
    const std::string h = std::to_string(handle);
    Device("paper " + h + " " + std::to_string(past));
    Device("paper " + h + " " + std::to_string(sheets));
    return Tray(handle);
  }

  // The button application waiting on the buttons of the units `names`.
  void StartApp(const std::vector<std::string>& names) {
    app_.reset();
    app_.emplace(std::vector<std::string>{Output("scans").string(), "--wait", "0"},
                 std::vector<platform::EnvironmentChange>{}, DUNE9X_BUTTON_APP_PATH);
    for (const std::string& name : names) {
      ASSERT_TRUE(app_->WaitForLine("waiting for the button of " + name + "\n", kLimit)) << app_->Text();
    }
  }
  static void PressButton(int handle) {
    platform::SpawnOptions options;
    options.program = DUNE9X_DEVCTL_PATH;
    options.arguments = {DUNE9X_DEVCTL_PATH, "button", std::to_string(handle), "0"};
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.stdout_fd = quiet;
    platform::SpawnResult started = platform::Process::spawn(options);
    ::close(quiet);
    ASSERT_TRUE(started.process) << started.detail;
    ASSERT_EQ(started.process->wait(30000), platform::WaitResult::Signaled);
    EXPECT_EQ(started.process->exit_code(), 0u);
  }
  // The application's line for a batch ("press 1: " or "scanner #2 press 1: ").
  std::string Ended(const std::string& said) {
    EXPECT_TRUE(app_->WaitForLine(said, kLimit)) << app_->Text();
    const std::string& text = app_->Text();
    const std::size_t at = text.find(said);
    if (at == std::string::npos) return {};
    const std::size_t from = at + said.size();
    const std::size_t end = text.find('\n', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  // Both sides of each sheet in `folder`, equal to the sheets.
  static void ExpectSheets(const fs::path& folder, const std::vector<std::uint32_t>& sheets) {
    for (std::uint32_t page = 1; page <= sheets.size(); ++page) {
      SCOPED_TRACE(folder.string() + " page " + std::to_string(page));
      char front[32], back[32];
      std::snprintf(front, sizeof front, "page-%03u-front.png", page);
      std::snprintf(back, sizeof back, "page-%03u-back.png", page);
      EXPECT_EQ(Differences(folder / front, sheets[page - 1], Side::kFront), 0u);
      EXPECT_EQ(Differences(folder / back, sheets[page - 1], Side::kRear), 0u);
    }
    char next[32];
    std::snprintf(next, sizeof next, "page-%03u-front.png", static_cast<unsigned>(sheets.size()) + 1);
    EXPECT_FALSE(fs::exists(folder / next));
  }
  static int UnitOf(const std::string& friendly_name) {
    const std::size_t mark = friendly_name.rfind(" #");
    return mark == std::string::npos ? 0 : std::stoi(friendly_name.substr(mark + 2));
  }

  Installed first_;
  std::optional<FrontEnd> app_;
};

TEST_F(InstalledTwoScanners, EachPressAndEachJobScansItsOwnScannerAndAChangedSerialIsServed) {
  const Installed second = Plug("add 0xE7A2 0x04DD " + std::string(kSecondSerial), kSecondSerial);
  ASSERT_FALSE(second.service.empty());
  EXPECT_NE(second.service, first_.service);
  EXPECT_EQ(first_.friendly_name, kModel);
  EXPECT_EQ(second.friendly_name, std::string(kModel) + " #2");
  EXPECT_TRUE(platform::iequals(first_.serial_number, kFirstSerial)) << first_.serial_number;
  EXPECT_TRUE(platform::iequals(second.serial_number, kSecondSerial)) << second.serial_number;

  // A press on each scanner scans that scanner's feeder alone.
  ASSERT_NO_FATAL_FAILURE(StartApp({kModel, second.friendly_name}));
  std::vector<std::uint32_t> first_sheets = Load(1, 2, 0);
  std::vector<std::uint32_t> second_sheets = Load(2, 1, 100);
  ASSERT_EQ(first_sheets.size(), 2u);
  ASSERT_EQ(second_sheets, std::vector<std::uint32_t>{101});
  PressButton(1);
  EXPECT_EQ(Ended("\npress 1: "), "scanned 4 page sides") << app_->Text();
  ExpectSheets(Output("scans") / "press-001", first_sheets);
  EXPECT_EQ(Tray(2), second_sheets);
  PressButton(2);
  EXPECT_EQ(Ended("scanner #2 press 1: "), "scanned 2 page sides") << app_->Text();
  ExpectSheets(Output("scans") / "scanner-2" / "press-001", second_sheets);
  EXPECT_TRUE(Tray(2).empty());

  // The front end asked for each unit scans that unit's paper.
  app_.reset();
  first_sheets = Load(1, 1, 0);
  second_sheets = Load(2, 2, 200);
  EXPECT_EQ(Job(kSecondSerial, "job-second"), 0u) << Said("job-second");
  ExpectSheets(Output("job-second"), second_sheets);
  EXPECT_EQ(Tray(1), first_sheets);
  EXPECT_EQ(Job(kFirstSerial, "job-first"), 0u) << Said("job-first");
  ExpectSheets(Output("job-first"), first_sheets);
  EXPECT_TRUE(Tray(2).empty());

  // The second scanner unplugged, and back with another serial number: its
  // HAL keeps the new number, and its button and its paper put in scan.
  Plug("detach 2");
  const Installed changed = Plug("add 0xE7A2 0x04DD " + std::string(kChangedSerial), kChangedSerial);
  ASSERT_FALSE(changed.service.empty());
  EXPECT_TRUE(platform::iequals(changed.serial_number, kChangedSerial)) << changed.serial_number;
  const int unit = UnitOf(changed.friendly_name);
  ASSERT_GT(unit, 0) << changed.friendly_name;
  ASSERT_NO_FATAL_FAILURE(PaperIn(changed.friendly_name, 0));
  ASSERT_NO_FATAL_FAILURE(StartApp({kModel, changed.friendly_name}));
  const std::string said = "scanner #" + std::to_string(unit) + " press ";
  const fs::path folder = Output("scans") / ("scanner-" + std::to_string(unit));
  fs::remove_all(folder);
  const int handle = 3;  // a scanner new to the bus takes the next slot
  ASSERT_NE(Device("list").find("3 0xE7A2 0x04DD " + std::string(kChangedSerial) + " attached"), std::string::npos);
  std::vector<std::uint32_t> changed_sheets = Load(handle, 1, 300);
  first_sheets = Load(1, 1, 0);
  PressButton(handle);
  EXPECT_EQ(Ended(said + "1: "), "scanned 2 page sides") << app_->Text();
  ExpectSheets(folder / "press-001", changed_sheets);
  EXPECT_EQ(Tray(1), first_sheets);

  // Paper put in: the next synthetic sheet of that scanner.
  ASSERT_NO_FATAL_FAILURE(PaperIn(changed.friendly_name, 1));
  changed_sheets = {changed_sheets.back() + 1};
  Device("paper " + std::to_string(handle) + " 1");
  EXPECT_EQ(Ended(said + "2: "), "scanned 2 page sides") << app_->Text();
  ExpectSheets(folder / "press-002", changed_sheets);
  EXPECT_EQ(Tray(1), first_sheets);
}

// The model's own scanner unplugged when the application starts: it waits
// on both units, serves the second scanner's press, the first one's once it
// is plugged in again, and a third's plugged in after the start.
TEST_F(InstalledTwoScanners, StartedWithTheFirstScannerUnpluggedItServesEveryAttachedOneAndThoseThatCome) {
  const Installed second = Plug("add 0xE7A2 0x04DD " + std::string(kSecondSerial), kSecondSerial);
  ASSERT_FALSE(second.service.empty());
  Plug("detach 1", {}, second.service);
  ASSERT_NE(Device("list").find(std::string("1 0xE7A2 0x04DD ") + kFirstSerial + " detached"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(StartApp({kModel, second.friendly_name}));
  const std::vector<std::uint32_t> second_sheets = Load(2, 2, 100);
  PressButton(2);
  EXPECT_EQ(Ended("scanner #2 press 1: "), "scanned 4 page sides") << app_->Text();
  ExpectSheets(Output("scans") / "scanner-2" / "press-001", second_sheets);

  const Installed first = Plug("attach 1", kFirstSerial, second.service);
  ASSERT_FALSE(first.service.empty());
  const std::vector<std::uint32_t> first_sheets = Load(1, 2, 0);
  PressButton(1);
  EXPECT_EQ(Ended("\npress 1: "), "scanned 4 page sides") << app_->Text();
  ExpectSheets(Output("scans") / "press-001", first_sheets);
  EXPECT_TRUE(Tray(2).empty());

  // A scanner new to the machine, plugged in while the application waits:
  // once installed it is waited on, and its press scans its feeder.
  const std::string third_name = std::string(kModel) + " #3";
  ASSERT_NO_FATAL_FAILURE(PaperIn(third_name, 0));
  const Installed third = Plug("add 0xE7A2 0x04DD " + std::string(kChangedSerial), kChangedSerial);
  ASSERT_EQ(third.friendly_name, third_name);
  ASSERT_TRUE(app_->WaitForLine("waiting for the button of " + third_name + "\n", kLimit)) << app_->Text();
  const std::vector<std::uint32_t> third_sheets = Load(3, 1, 300);
  PressButton(3);
  EXPECT_EQ(Ended("scanner #3 press 1: "), "scanned 2 page sides") << app_->Text();
  ExpectSheets(Output("scans") / "scanner-3" / "press-001", third_sheets);
}

}  // namespace
