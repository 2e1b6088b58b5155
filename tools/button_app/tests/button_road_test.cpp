// The button road as it runs on a machine: the scanner's HAL as its
// service polling the button, the button application's stand-in waiting on
// the HAL's events, JLDUNE9X, the scanner's data source where TWAIN_DS_PATH
// names it, DUNE9XIP and the emulated scanner, nothing of it scripted. A
// press scans every sheet to PNG files equal to the sheets; an empty feeder,
// a jam mid-batch and the HAL killed mid-page end their batch with the
// application's status, keep the pages before, and the next press scans;
// grey and line art come as the driver converts the sheets; a /dev/shm
// another user filled is named on a batch's last line, never as busy.
//
// Built twice: with PACKAGE_FILE the road is the installed package's (a new
// machine, the package installed by the installer, the scanner attached
// after it: the device's installation and the package place every piece);
// without, the pieces are installed from the build as `--install` does.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "buttonhw/wrapper/config_helpers.h"
#include "emulator/probe/device_lock.h"
#include "emulator/testing/page_images.h"
#include "platform/base/bitness.h"
#include "platform/machine/machine_db.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_status.h"
#include "tools/main_job/tests/failed_stage.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"
#include "tools/main_job/tests/meddling_user.h"
#include "tools/main_job/tests/monitor_sweeps.h"
#include "tools/main_job/tests/own_shared_memory.h"
#include "tools/main_job/tests/page_claims_checks.h"
#include "tools/main_job/tests/shared_folder.h"
#include "tools/main_job/tests/stop_moments.h"
#ifdef PACKAGE_FILE
#include "hal/settings_file/device_settings_file.h"
#include "tools/package_maker/tests/run_to_end.h"
#include "tools/system_programs/machine_setup.h"
#else
#include "tools/button_app/button_road_install.h"
#endif

namespace {

using namespace mainjob::testing;

constexpr const char* kHalService = "DUNE9XHK_0000_0";
constexpr auto kLimit = std::chrono::seconds(120);

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The resident HAL's idle time before it gives its scan memory back (a
// minute on a machine), run short here; every process started from here on
// takes it.
constexpr auto kHalIdle = std::chrono::seconds(8);

class ButtonRoadRun : public MainJobRun {
 protected:
  void SetUp() override {
    ::setenv("DUNE9X_PIPE_IDLE_RELEASE_MS",
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kHalIdle).count()).c_str(), 1);
    MainJobRun::SetUp();
    ASSERT_NO_FATAL_FAILURE(InstallRoad());
    ASSERT_NO_FATAL_FAILURE(StartApp({}));
  }
#ifdef PACKAGE_FILE
  // The package installed as a user installs it, then the scanner attached:
  // the monitor installs its node, the device's installation its values and
  // its HAL service. The front end waits for that (it ends on the empty
  // feeder). Only presses start a batch, as the settings page sets it.
  void InstallRoad() {
    ASSERT_NO_THROW(system_programs::SetUpMachine(root()));
    Device("detach 1");
    Device("tray 1 clear");
    hal::CDeviceSettingsFile settings("Kestrelon Duneskipper 9X", hal::CDeviceSettingsFile::Access::kReadWrite,
                                      root());
    ASSERT_TRUE(settings.WriteInt(hal::kPaperInKey, 0));
    ASSERT_EQ(package_maker::testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "install"},
                                               Output("install.txt")),
              0u);
    const std::size_t begun = mainjob::testing::MonitorSweeps(root()).first;
    Device("attach 1");
    ASSERT_EQ(Run({"--road", "installed", "--output", Output("install").string()}), 3u);
    // The monitor's pass for the plug is over, its own state written back.
    ASSERT_TRUE(mainjob::testing::WaitForTheMonitorsPass(root(), begun, kLimit));
  }
#else
  // The HAL road as the main job installs it (it ends on the empty feeder),
  // the button road's pieces beside it, the HAL service started.
  void InstallRoad() {
    Device("tray 1 clear");
    ASSERT_EQ(Run({"--road", "hal", "--output", Output("install").string()}), 3u);
    ASSERT_NO_THROW(buttonapp::InstallButtonRoad(
        root(), {JLDUNE9X_MODULE, DUNE9X_DATA_SOURCE, DUNE9XIP_MODULE, DUNE9X_MEMMGR_MODULE}, "0000", false));
    ASSERT_NO_FATAL_FAILURE(StartHal());
  }
#endif
  // The application waiting for presses, scanning with `options`.
  void StartApp(std::vector<std::string> options) {
    app_.reset();
    options.insert(options.begin(), {Output("scans").string(), "--wait", "0"});
    app_.emplace(options, std::vector<platform::EnvironmentChange>{}, DUNE9X_BUTTON_APP_PATH);
    ASSERT_TRUE(app_->WaitForLine("waiting for the button", kLimit)) << app_->Text();
  }
  void TearDown() override {
    app_.reset();
    const pid_t hal = HalPid();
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
    if (hal > 0 && HalPid() == hal) ::kill(hal, SIGKILL);
  }

  void StartHal() {
    ASSERT_EQ(platform::start_service(kHalService), platform::kErrorSuccess);
    platform::ServiceStatus status;
    ASSERT_EQ(platform::wait_for_service_state(kHalService, platform::kServiceRunning, 30000, status),
              platform::kErrorSuccess);
  }
  // The HAL service running in a process other than `killed`: where the
  // device monitor runs it starts the service again itself; elsewhere the
  // test does once the service manager has seen the process die.
  void HalRunningAgainAfter(pid_t killed) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      platform::ServiceStatus status;
      ASSERT_EQ(platform::query_service_status(kHalService, status), platform::kErrorSuccess);
      if (status.current_state == platform::kServiceRunning && static_cast<pid_t>(status.process_id) != killed) return;
      if (status.current_state == platform::kServiceStopped) platform::start_service(kHalService);
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the HAL service is not running again";
      platform::ServiceStatus pause;  // the next look after the record changes, or 50 ms
      platform::wait_for_service_state(kHalService, platform::kServicePaused, 50, pause);
    }
  }
  static pid_t HalPid() {
    platform::ServiceStatus status;
    if (platform::query_service_status(kHalService, status) != platform::kErrorSuccess ||
        status.current_state == platform::kServiceStopped) {
      return 0;
    }
    return static_cast<pid_t>(status.process_id);
  }
  // Presses the scanner's button with the emulator's control tool.
  static void PressButton() {
    platform::SpawnOptions options;
    options.program = DUNE9X_DEVCTL_PATH;
    options.arguments = {DUNE9X_DEVCTL_PATH, "button", "1", "0"};
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // its "ok"
    options.stdout_fd = quiet;
    platform::SpawnResult started = platform::Process::spawn(options);
    ::close(quiet);
    ASSERT_TRUE(started.process) << started.detail;
    ASSERT_EQ(started.process->wait(30000), platform::WaitResult::Signaled);
    EXPECT_EQ(started.process->exit_code(), 0u);
  }
  // Presses the button; the application's line for the batch.
  std::string Press(int press) {
    const std::string said = "press " + std::to_string(press) + ": ";
    PressButton();
    return Ended(said);
  }
  std::string Ended(const std::string& said) {
    EXPECT_TRUE(app_->WaitForLine(said, kLimit)) << app_->Text();
    const std::string& text = app_->Text();
    const std::size_t at = text.find(said);
    if (at == std::string::npos) return {};
    const std::size_t end = text.find('\n', at);
    return text.substr(at + said.size(), end == std::string::npos ? std::string::npos : end - at - said.size());
  }
  fs::path Side(int press, std::uint32_t page, const char* side) const {
    char name[64];
    std::snprintf(name, sizeof name, "press-%03d/page-%03u-%s.png", press, page, side);
    return Output("scans") / name;
  }
  // Both sides of each sheet at 300 dpi equal to the sheets.
  void ExpectSheets(int press, const std::vector<std::uint32_t>& sheets, Expected expected = Expected::kColor) {
    for (std::uint32_t page = 1; page <= sheets.size(); ++page) {
      SCOPED_TRACE(page);
      EXPECT_EQ(Differences(Side(press, page, "front"), sheets[page - 1], Side::kFront, expected), 0u);
      EXPECT_EQ(Differences(Side(press, page, "back"), sheets[page - 1], Side::kRear, expected), 0u);
    }
    EXPECT_FALSE(fs::exists(Side(press, static_cast<std::uint32_t>(sheets.size()) + 1, "front")));
  }

  // One press of a fresh button application per job, its folders named
  // `stem`-N/press-001; its batch scanned every sheet when it says so.
  StopRoad PressRoad(const std::string& stem) {
    StopRoad press;
    press.folder = [this, stem](std::size_t job) { return Output(stem + "-" + std::to_string(job)) / "press-001"; };
    press.start = [this](const fs::path& folder) {
      auto app = std::make_unique<FrontEnd>(std::vector<std::string>{folder.parent_path().string(), "--wait", "0"},
                                            std::vector<platform::EnvironmentChange>{}, DUNE9X_BUTTON_APP_PATH);
      EXPECT_TRUE(app->WaitForLine("waiting for the button", kLimit)) << app->Text();
      PressButton();
      return app;
    };
    press.sheets = [this] { return TraySheets(); };
    press.expect_fed = [this](const fs::path& folder, const std::vector<std::uint32_t>& sheets) {
      return ExpectFedSheetsWhole(folder, sheets, Expected::kColor);
    };
    press.scanned_all = [](FrontEnd& app) -> std::optional<std::uint32_t> {
      if (!app.WaitForLine("press 1: ", kLimit)) return std::nullopt;
      return app.Text().find("press 1: scanned") != std::string::npos ? 0u : 1u;
    };
    return press;
  }
  // The front end's installed road in place of the press, folders `stem`-N.
  StopRoad InstalledFrontEndRoad(StopRoad road, const std::string& stem) {
    road.folder = [this, stem](std::size_t job) { return Output(stem + "-" + std::to_string(job)); };
    road.start = [](const fs::path& folder) {
      return std::make_unique<FrontEnd>(std::vector<std::string>{"--road", "installed", "--source", "duplex",
                                                                 "--resolution", "300", "--output", folder.string()});
    };
    road.scanned_all = StopRoad{}.scanned_all;
    return road;
  }

  static std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<FrontEnd> app_;
};

// Each build's suite has a name of its own.
#ifdef PACKAGE_FILE
using InstalledButtonRoad = ButtonRoadRun;
#define BUTTON_ROAD InstalledButtonRoad
#else
using ButtonRoad = ButtonRoadRun;
#define BUTTON_ROAD ButtonRoad
#endif

TEST_F(BUTTON_ROAD, APressScansEverySheetAndAnEmptyFeederEndsItsBatch) {
  Device("paper 1 2");
  const std::vector<std::uint32_t> sheets = TraySheets();
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(Press(1), "scanned 4 page sides") << app_->Text();
  ExpectSheets(1, sheets);

  const std::string empty = Press(2);
  EXPECT_NE(empty.find("C0000001"), std::string::npos) << app_->Text();
  EXPECT_NE(empty.find("(0 page sides kept)"), std::string::npos) << empty;

  Device("paper 1 1");
  const std::vector<std::uint32_t> next = TraySheets();
  EXPECT_EQ(Press(3), "scanned 2 page sides") << app_->Text();
  ExpectSheets(3, next);
}

// The sides a press writes are the front end's, byte for byte: real-content
// duplex sheets scanned by the front end, then by two presses, each batch
// reusing its memory from sheet to sheet. The data source copies a sheet
// out of one payload while it picks the next into the other: enough sheets
// that each payload serves again after such a copy, at 300 dpi (a sheet in
// one payload) and at 600 (a sheet in many, its last copied beside the next
// pick).
TEST_F(BUTTON_ROAD, EverySideIsTheFrontEndsByteForByteBatchAfterBatch) {
  struct Case {
    const char* dpi;
    std::uint32_t sheets;
  };
#ifdef PACKAGE_FILE
  const std::string road = "installed";
#else
  const std::string road = "hal";
#endif
  for (const Case& c : {Case{"300", 4}, Case{"600", 3}}) {
    SCOPED_TRACE(c.dpi);
    const fs::path sheets = Output(std::string("sheets-") + c.dpi);
    fs::create_directories(sheets);
    const std::vector<emulator::testing::PageSpec> faces = emulator::testing::RealContent(2 * c.sheets);
    for (std::size_t face = 0; face < faces.size(); ++face) {
      const std::string name =
          "sheet-" + std::to_string(10 + face / 2) + (face % 2 == 0 ? "" : "-back") + ".ppm";
      ASSERT_NO_THROW(emulator::testing::WritePage(emulator::testing::MakePage(faces[face]), sheets / name));
    }
    const fs::path front = Output(std::string("front-") + c.dpi);
    Device("refill 1 " + sheets.string());
    ASSERT_EQ(Run({"--road", road, "--source", "duplex", "--resolution", c.dpi, "--output", front.string()}), 0u);
#ifndef PACKAGE_FILE
    // The front end's own road stops the HAL service it ran on: the presses need it.
    ASSERT_NO_FATAL_FAILURE(StartHal());
#endif
    ASSERT_NO_FATAL_FAILURE(StartApp({"--dpi", c.dpi}));
    for (int press = 1; press <= 2; ++press) {
      SCOPED_TRACE(press);
      Device("refill 1 " + sheets.string());
      EXPECT_EQ(Press(press), "scanned " + std::to_string(2 * c.sheets) + " page sides") << app_->Text();
      for (std::uint32_t page = 1; page <= c.sheets; ++page) {
        for (const char* side : {"front", "back"}) {
          char name[32];
          std::snprintf(name, sizeof name, "page-%03u-%s.png", page, side);
          const std::string front_end = Bytes(front / name);
          ASSERT_FALSE(front_end.empty()) << name;
          EXPECT_TRUE(Bytes(Side(press, page, side)) == front_end) << name;
        }
      }
    }
    // The next case's presses number from 1 again in a folder of their own.
    app_.reset();
    fs::remove_all(Output("scans"));
  }
}

// A signal to the application at every moment of a press's first sheet:
// every sheet that left the tray is written whole, one before the pick
// leaves the tray whole (also one asked with the scanner held just before
// the pick, after which the next press scans every sheet), and the
// application says what it kept. On the installed package the front end's
// installed road the same.
TEST_F(BUTTON_ROAD, AStopAtAnyMomentOfTheFirstSheetKeepsEveryFedSheet) {
  app_.reset();
  ScannerControl device(root());
  StopRoad press = PressRoad("stop");
  press.waits_for_lamp = false;
  {
    SCOPED_TRACE("the button application");
    ExpectEveryStopKeepsEveryFedSheet(device, press);
    ExpectAStopJustBeforeAPickFeedsNoSheet(device, press, 100);
    ExpectAKilledClientsJobPicksNoFurtherSheet(device, press, 200);
  }
#ifdef PACKAGE_FILE
  StopRoad installed = InstalledFrontEndRoad(press, "installed-stop");
  installed.may_die_at_start = true;
  installed.waits_for_lamp = true;
  SCOPED_TRACE("the front end's installed road");
  ExpectEveryStopKeepsEveryFedSheet(device, installed);
  ExpectAStopJustBeforeAPickFeedsNoSheet(device, installed, 100);
  ExpectAKilledClientsJobPicksNoFurtherSheet(device, installed, 200);
#endif
}

// A duplex batch that fails at a stage of its second sheet ends with its
// line, and the HAL gives the scanner back at once: the next press's first
// RESERVE UNIT is taken and it scans every sheet left. On the installed
// package the front end's installed road the same.
TEST_F(BUTTON_ROAD, AFailedStageGivesTheScannerBack) {
  app_.reset();
  ScannerControl device(root());
  const StopRoad press = PressRoad("failed");
  {
    SCOPED_TRACE("the button application");
    ExpectAFailedStageGivesTheScannerBack(device, press, 0, [](const FailedStage& stage, FrontEnd& app) {
      ASSERT_TRUE(app.WaitForLine("press 1: ", kLimit)) << app.Text();
      const std::size_t at = app.Text().find("press 1: ");
      const std::string line = app.Text().substr(at, app.Text().find('\n', at) - at);
      if (stage.code == 0) {
        EXPECT_EQ(line, "press 1: scanned 2 page sides") << app.Text();
      } else {
        EXPECT_NE(line.find("(2 page sides kept)"), std::string::npos) << app.Text();
      }
    });
  }
#ifdef PACKAGE_FILE
  SCOPED_TRACE("the front end's installed road");
  ExpectAFailedStageGivesTheScannerBack(device, InstalledFrontEndRoad(press, "installed-failed"), 100);
#endif
}

// The data source reads the next sheet while the application hands the one
// before over. A stop once that sheet left the tray has it written whole
// too, and no sheet after it is fed.
TEST_F(BUTTON_ROAD, AStopOnceTheNextSheetWasPickedAheadWritesItWhole) {
  Device("paper 1 4");
  const std::vector<std::uint32_t> sheets = TraySheets();
  ASSERT_EQ(sheets.size(), 4u);
  Device("pace 1 30");  // two seconds a sheet: the stop comes while the second is read
  PressButton();
  for (const auto begun = FrontEnd::Clock::now(); TraySheets().size() > 2;) {
    ASSERT_LT(FrontEnd::Clock::now() - begun, kLimit) << app_->Text();
    ASSERT_FALSE(app_->WaitForExit(std::chrono::seconds(0))) << app_->Text();
  }
  ASSERT_EQ(::kill(app_->pid(), SIGINT), 0);
  const std::optional<std::uint32_t> code = app_->WaitForExit(kLimit);
  Device("pace 1 0");
  ASSERT_TRUE(code) << app_->Text();
  EXPECT_EQ(*code, 6u) << app_->Text();
  // The scanner's own continuous scan may have begun the third: it is read.
  const std::vector<std::uint32_t> left = TraySheets();
  ASSERT_LE(left.size(), 2u) << app_->Text();
  ASSERT_GE(left.size(), 1u) << app_->Text();
  EXPECT_EQ(left, std::vector<std::uint32_t>(sheets.end() - static_cast<std::ptrdiff_t>(left.size()), sheets.end()));
  ExpectSheets(1, std::vector<std::uint32_t>(sheets.begin(), sheets.end() - static_cast<std::ptrdiff_t>(left.size())));
}

#ifdef PACKAGE_FILE
// What the package installed: every file of the drive but the logs, and the
// machine's registry, device tree and installations, row by row.
void PackageState(const platform::MachineRoot& root, std::map<std::string, std::string>& state) {
  for (const auto& entry : fs::recursive_directory_iterator(root.drive_c())) {
    const std::string path = fs::relative(entry.path(), root.drive_c()).string();
    if (!entry.is_regular_file() || path.rfind("Log/", 0) == 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    state["file " + path] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  platform::MachineDb db(root);
  for (const char* table : {"registry_keys", "registry_values", "device_nodes", "device_node_details",
                            "device_installations", "published_infs"}) {
    std::string columns;
    auto names = db.prepare("SELECT name FROM pragma_table_info(?)");
    names.bind(1, std::string_view(table));
    while (names.step()) columns += (columns.empty() ? "quote(\"" : " || '|' || quote(\"") + names.column_text(0) + "\")";
    ASSERT_FALSE(columns.empty()) << table;
    auto rows = db.prepare("SELECT " + columns + " FROM " + table + " ORDER BY 1");
    for (int row = 0; rows.step(); ++row) state[std::string(table) + " " + std::to_string(row)] = rows.column_text(0);
  }
}

// A repair while a batch runs: the installation asks what runs the scanner
// to finish, and the batch stops before its next sheet and says why; the
// pages before stay, and the next press scans the sheets left.
TEST_F(InstalledButtonRoad, AnInstallationDuringABatchStopsItAndSaysWhy) {
  Device("paper 1 6");
  const std::vector<std::uint32_t> sheets = TraySheets();
  ASSERT_EQ(sheets.size(), 6u);
  Device("pace 1 30");  // two seconds a sheet
  PressButton();
  ASSERT_TRUE(app_->WaitForLine(Side(1, 1, "front").string(), kLimit)) << app_->Text();
  EXPECT_EQ(package_maker::testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "install"}, Output("repair.txt")),
            0u);
  const std::string ended = Ended("press 1: ");
  EXPECT_TRUE(ended.starts_with("stopped: an installation of the scanner's package asked the batch to finish"))
      << app_->Text();
  // Every sheet that left the tray is written whole; the rest stayed.
  const std::vector<std::uint32_t> left = TraySheets();
  ASSERT_FALSE(left.empty());
  ASSERT_LT(left.size(), sheets.size());
  EXPECT_EQ(left, std::vector<std::uint32_t>(sheets.end() - static_cast<std::ptrdiff_t>(left.size()), sheets.end()));
  ExpectSheets(1, std::vector<std::uint32_t>(sheets.begin(), sheets.end() - static_cast<std::ptrdiff_t>(left.size())));

  Device("pace 1 0");
  EXPECT_EQ(Press(2), "scanned " + std::to_string(2 * left.size()) + " page sides") << app_->Text();
  ExpectSheets(2, left);
}

// --install on the package's machine is refused with the reason, and the
// package's files, registration and device settings stay byte for byte;
// a press scans through the package's own pieces as before.
TEST_F(InstalledButtonRoad, InstallOnThePackagesMachineIsRefusedAndChangesNothing) {
  std::map<std::string, std::string> before, after;
  ASSERT_NO_FATAL_FAILURE(PackageState(root(), before));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--install"}, std::vector<std::string>{"--install", "--paper-in"}}) {
    FrontEnd install(arguments, {}, DUNE9X_BUTTON_APP_PATH);
    const std::optional<std::uint32_t> code = install.WaitForExit(kLimit);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1u) << install.Text();
    EXPECT_NE(install.Text().find("has the driver package installed"), std::string::npos) << install.Text();
  }
  ASSERT_NO_FATAL_FAILURE(PackageState(root(), after));
  for (const auto& [what, value] : before) {
    const auto found = after.find(what);
    EXPECT_TRUE(found != after.end() && found->second == value)
        << what << " changed: " << value << " -> " << (found != after.end() ? found->second : "(gone)");
  }
  for (const auto& [what, value] : after) EXPECT_TRUE(before.count(what) != 0) << what << " is new";

  Device("paper 1 1");
  const std::vector<std::uint32_t> sheets = TraySheets();
  EXPECT_EQ(Press(1), "scanned 2 page sides") << app_->Text();
  ExpectSheets(1, sheets);
}
#endif

// Grey and line art, as the application asks for them: the scanner's luma
// through its tone tables, line art that luma against the middle.
TEST_F(BUTTON_ROAD, GreyAndLineartPressesGiveTheSheetsAsTheDriverConvertsThem) {
  struct Case {
    const char* option;
    Expected expected;
  };
  for (const Case& c : {Case{"--grey", Expected::kGray}, Case{"--bw", Expected::kLineart}}) {
    SCOPED_TRACE(c.option);
    ASSERT_NO_FATAL_FAILURE(StartApp({c.option}));
    Device("paper 1 1");
    const std::vector<std::uint32_t> sheets = TraySheets();
    // A fresh application numbers its presses from 1.
    EXPECT_EQ(Press(1), "scanned 2 page sides") << app_->Text();
    const fs::path batch = Output("scans") / "press-001";
    const fs::path kept = Output("scans") / ("press-" + std::string(c.option + 2));
    fs::rename(batch, kept);
    for (const char* side : {"front", "back"}) {
      EXPECT_EQ(Differences(kept / (std::string("page-001-") + side + ".png"), sheets[0],
                            std::string(side) == "front" ? Side::kFront : Side::kRear, c.expected),
                0u)
          << side;
    }
  }
}

// The sheets the scanner picked since its trace was cleared.
std::size_t SheetsPicked(ScannerControl& scanner) {
  std::size_t picked = 0;
  std::istringstream lines(scanner("trace 1"));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" SCAN ") != std::string::npos && line.find(" good") != std::string::npos) ++picked;
  }
  return picked;
}

// A jam on the second sheet, or the HAL killed while it is scanned: the
// first sheet's sides are kept, and once the scanner is back the next
// press scans what is left. The moments are the scanner's own: the jam
// strikes the batch's second sheet, and the kill comes once the scanner
// picked it (ten seconds a sheet keep it in the path) and the first sheet's
// front is written, whichever comes later: the application reads on while
// it writes.
TEST_F(BUTTON_ROAD, AJamOrAKilledHalEndsTheBatchKeepingTheSheetBefore) {
  ScannerControl scanner(root());
  struct Case {
    const char* name;
    bool kill_hal;
    const char* status;  // the application's status in the batch's line
    const char* cause;   // and what it says of it
  };
  int press = 0;
  for (const Case& c : {Case{"jam", false, "C0000005", "open the scanner's cover"},
                        Case{"HAL killed", true, "C0000007", "its HAL service ended"}}) {
    SCOPED_TRACE(c.name);
    Device("paper 1 3");
    const std::vector<std::uint32_t> sheets = TraySheets();
    ASSERT_EQ(sheets.size(), 3u);
    if (c.kill_hal) {
      Device("pace 1 6");
    } else {
      Device("fault 1 jam 3000 sheet 2");
    }
    scanner("trace 1 clear");
    ++press;
    const std::string said = "press " + std::to_string(press) + ": ";
    PressButton();
    ASSERT_TRUE(app_->WaitForLine(Side(press, 1, "front").string(), kLimit)) << app_->Text();
    pid_t killed = 0;
    if (c.kill_hal) {
      for (const auto begun = FrontEnd::Clock::now(); SheetsPicked(scanner) < 2;) {
        ASSERT_LT(FrontEnd::Clock::now() - begun, kLimit) << "the second sheet was never picked: " << app_->Text();
      }
      killed = HalPid();
      ASSERT_GT(killed, 0);
      ASSERT_EQ(::kill(killed, SIGKILL), 0);
    }
    const std::string ended = Ended(said);
    EXPECT_NE(ended.find(c.status), std::string::npos) << app_->Text();
    EXPECT_NE(ended.find(c.cause), std::string::npos) << app_->Text();
    EXPECT_NE(ended.find("(2 page sides kept)"), std::string::npos) << ended;
    EXPECT_EQ(Differences(Side(press, 1, "front"), sheets[0], Side::kFront), 0u);
    EXPECT_EQ(Differences(Side(press, 1, "back"), sheets[0], Side::kRear), 0u);
    EXPECT_FALSE(fs::exists(Side(press, 2, "front")));

    Device("pace 1 0");
    Device("cover 1 open");
    Device("cover 1 closed");
    if (c.kill_hal) {
      ASSERT_NO_FATAL_FAILURE(HalRunningAgainAfter(killed));
    }
    const std::vector<std::uint32_t> left = TraySheets();
    ASSERT_FALSE(left.empty());
    ++press;
    EXPECT_EQ(Press(press), "scanned " + std::to_string(2 * left.size()) + " page sides") << app_->Text();
    ExpectSheets(press, left);
  }
}

// A scanner that stops answering mid-batch, at every call or first at the
// connection check of a lock step (the batch's next sheet or the HAL's
// button poll), whose reopening asks the silent device again: the batch
// ends within about one device time-out, not two, keeping the sheet
// before; once the scanner answers again, the next press scans what is left.
TEST_F(BUTTON_ROAD, AStalledScannerEndsTheBatchWithinOneTimeOut) {
  struct Case {
    const char* name;
    Stall how;
    bool hung_calls_end;  // else what the stall left hangs on while the next press scans
  };
  int press = 0;
  for (const Case& c : {Case{"every call", Stall::kEveryCall, true}, Case{"from the check", Stall::kFromTheCheck, true},
                        Case{"every call, hung calls left", Stall::kEveryCall, false}}) {
    SCOPED_TRACE(c.name);
    const Stall how = c.how;
    Device("paper 1 4");
    Device("pace 1 30");  // two seconds a sheet: the stall comes mid-batch
    ++press;
    const std::string said = "press " + std::to_string(press) + ": ";
    PressButton();
    ASSERT_TRUE(app_->WaitForLine(Side(press, 1, "front").string(), kLimit)) << app_->Text();
    const StallStart stalled = StallTheDevice(how, [this](const std::string& command) { return Device(command); });
    ASSERT_GT(stalled.time_out.count(), 0);
    const std::string ended = Ended(said);
    const auto took = FrontEnd::Clock::now() - stalled.at;
    EXPECT_LT(took, stalled.time_out * 3 / 2)
        << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s after a call hung for "
        << stalled.time_out.count() << " s\n"
        << app_->Text();
    EXPECT_NE(ended.find("page sides kept)"), std::string::npos) << ended;
    EXPECT_TRUE(fs::exists(Side(press, 1, "front")));

    if (c.hung_calls_end) {
      Device("clear-faults");
      Device("expire 1");
    } else {
      // The HAL's button poll once the batch ended hangs on the still
      // stalled scanner; the stall ends with that call still hung, which it
      // stays for up to a device time-out while the next press starts.
      EXPECT_EQ(Device("wait-blocked 1 30000"), "ok\n") << "no call hangs on the stalled scanner";
      Device("clear-faults");
    }
    Device("pace 1 0");
    const std::vector<std::uint32_t> left = TraySheets();
    ASSERT_FALSE(left.empty());
    ++press;
    EXPECT_EQ(Press(press), "scanned " + std::to_string(2 * left.size()) + " page sides") << app_->Text();
    ExpectSheets(press, left);
    Device("expire 1");
  }
}

// A scanner another program holds is busy, not gone: the batch ends with the
// application's busy status and no sheet is fed; once it is given back the
// next batch scans the feeder.
TEST_F(BUTTON_ROAD, AScannerAnotherProgramHoldsIsReportedBusy) {
  Device("paper 1 1");
  const std::vector<std::uint32_t> sheets = TraySheets();
  const fs::path busy = Output("busy");
  {
    const emulator::DeviceLock held(1, 10000);
    ASSERT_TRUE(held.held());
    FrontEnd batch({busy.string()}, {}, DUNE9X_BUTTON_APP_PATH);
    const std::optional<std::uint32_t> code = batch.WaitForExit(kLimit);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1u) << batch.Text();
    // Where the hold is met depends on timing: at the source's open or at
    // the scan's start. Busy either way.
    const std::string& said = batch.Text();
    EXPECT_TRUE(said.find("does not open: " + Hex(0xC0000004u)) != std::string::npos ||
                said.find("does not start: " + Hex(0xC0000004u)) != std::string::npos)
        << said;
  }
  EXPECT_EQ(TraySheets(), sheets);
  EXPECT_FALSE(fs::exists(busy / "page-001-front.png"));

  FrontEnd batch({busy.string()}, {}, DUNE9X_BUTTON_APP_PATH);
  const std::optional<std::uint32_t> code = batch.WaitForExit(kLimit);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u) << batch.Text();
  EXPECT_EQ(Differences(busy / "page-001-front.png", sheets[0], Side::kFront), 0u);
}

// The resident HAL keeps its scan memory for the sheets of a batch and for
// the next batch, and gives it back once idle for its idle time: right
// after a batch of several sheets it still holds it, and once idle it is
// again near its size before the batch.
TEST_F(BUTTON_ROAD, AnIdleHalGivesBackItsScanMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocator keeps freed memory in quarantine";
#endif
  const auto resident_kib = [](pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1L;
  };
  const pid_t hal = HalPid();
  ASSERT_GT(hal, 0);
  const long before = resident_kib(hal);
  ASSERT_GT(before, 0);
  Device("paper 1 4");
  EXPECT_EQ(Press(1), "scanned 8 page sides") << app_->Text();
  ASSERT_EQ(HalPid(), hal);
  constexpr long kSlackKib = 30 * 1024;
  // The batch ended just now, well inside the idle time: what the next
  // batch needs is still there.
  const long held = resident_kib(hal);
  EXPECT_GT(held, before + kSlackKib) << "before the batch " << before << " KiB, right after it " << held
                                      << " KiB: given back before the idle time";
  // A memory outcome, not a speed: the wait is for the memory to go back,
  // bounded far past the idle time.
  const auto deadline = std::chrono::steady_clock::now() + kHalIdle + std::chrono::seconds(60);
  long after = resident_kib(hal);
  while (after > before + kSlackKib && std::chrono::steady_clock::now() < deadline) {
    platform::ServiceStatus pause;  // the next look after 200 ms
    platform::wait_for_service_state(kHalService, platform::kServicePaused, 200, pause);
    after = resident_kib(hal);
  }
  std::string large;  // the mappings that hold most, for the failure's message
  {
    std::ifstream smaps("/proc/" + std::to_string(hal) + "/smaps");
    std::string mapping;
    for (std::string line; std::getline(smaps, line);) {
      if (line.rfind("Rss:", 0) == 0) {
        if (std::stol(line.substr(4)) >= 4096) large += mapping + " " + line + "\n";
      } else if (!line.empty() && line.find(':') != 2 && std::isxdigit(static_cast<unsigned char>(line[0]))) {
        mapping = line;
      }
    }
  }
  EXPECT_LE(after, before + kSlackKib) << "before the batch " << before << " KiB, idle after it " << after
                                       << " KiB; large mappings:\n" << large;
}

// A folder on a small disk another program filled: the press's batch ends
// before its first sheet is fed, and its line names the folder and the cause.
TEST_F(BUTTON_ROAD, AFullFolderFeedsNoSheet) {
  app_.reset();
  if (const std::string why = MountSmallDisk(Output("scans"), "64m"); !why.empty()) GTEST_SKIP() << why;
  const Unmounted unmounted{Output("scans")};
  ASSERT_NO_FATAL_FAILURE(StartApp({"--grey"}));
  Device("paper 1 4");
  const std::vector<std::uint32_t> sheets = TraySheets();
  {
    const DiskFiller filler(Output("scans"));
    PressButton();
    // The batch's folder or its first page's room: whichever the disk refuses.
    ASSERT_TRUE(app_->WaitForLine("(0 page sides kept)", kLimit)) << app_->Text();
    EXPECT_NE(app_->Text().find(Output("scans").string()), std::string::npos) << app_->Text();
    EXPECT_NE(app_->Text().find(": No space left on device"), std::string::npos) << app_->Text();
  }
  EXPECT_EQ(TraySheets(), sheets);
  for (const auto& entry : fs::recursive_directory_iterator(Output("scans"))) {
    EXPECT_NE(entry.path().extension(), ".png") << entry.path();
  }
  app_.reset();  // off the small disk before it goes
}

// Eight duplex sheets into a folder on a small disk of its own; once the
// first side is written the disk fills up (another program's file), a
// second writer makes a later page's file, or the batch's folder is
// removed. The batch stops before a sheet whose sides have nowhere to go:
// every sheet fed has both sides (where the folder is still there), the
// rest are in the tray, and the batch's line names the folder and the cause.
// The application reads on while it writes: the sheets fed are counted from
// those the scanner had picked when the folder went, and two seconds a
// sheet keep the later pages' claims well after the first side is written.
TEST_F(BUTTON_ROAD, AFullFolderATakenNameOrARemovedFolderMidBatchStopsTheFeeding) {
  ScannerControl scanner(root());
  struct Case {
    const char* name;
    std::function<std::optional<DiskFiller>(const fs::path&)> act;
    std::string cause;
    bool removed;
  };
  const Case cases[] = {
      {"full", [](const fs::path& batch) { return std::optional<DiskFiller>(std::in_place, batch); },
       ": No space left on device", false},
      {"taken",
       [](const fs::path& batch) {
         std::ofstream(batch / "page-004-front.png", std::ios::binary) << "mine";
         return std::optional<DiskFiller>();
       },
       "page-004-front.png is there already", false},
      {"removed",
       [](const fs::path& batch) {
         RemoveFolderBeingWritten(batch);
         return std::optional<DiskFiller>();
       },
       ": No such file or directory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.reset();
    if (const std::string why = MountSmallDisk(Output("scans"), "160m"); !why.empty()) GTEST_SKIP() << why;
    const Unmounted unmounted{Output("scans")};
    ASSERT_NO_FATAL_FAILURE(StartApp({"--grey"}));
    Device("paper 1 8");
    const std::vector<std::uint32_t> sheets = TraySheets();
    const fs::path batch = Output("scans") / "press-001";
    Device("pace 1 30");
    scanner("trace 1 clear");
    PressButton();
    ASSERT_TRUE(app_->WaitForLine("wrote " + Side(1, 1, "front").string(), kLimit)) << app_->Text();
    std::optional<DiskFiller> filler = c.act(batch);
    const std::size_t picked = SheetsPicked(scanner);
    const std::string ended = Ended("press 1: ");
    filler.reset();
    Device("pace 1 0");
    EXPECT_NE(ended.find(batch.string() + "/page-"), std::string::npos) << app_->Text();
    EXPECT_NE(ended.find(c.cause), std::string::npos) << app_->Text();
    // A removed folder keeps nothing: the line says so, naming it.
    EXPECT_TRUE(ended.ends_with(c.removed ? " written, but their folder " + batch.string() + " is gone)"
                                          : " page sides kept)"))
        << ended;
    const std::vector<std::uint32_t> left = TraySheets();
    if (c.removed) {
      // The sheets picked when the folder went, the one the scanner took
      // into its path next and at most the one read ahead on claims made
      // before the folder went, left the tray; none after.
      ASSERT_GE(left.size() + picked + 2, sheets.size()) << picked << " picked as the folder went";
      EXPECT_LT(left.size(), sheets.size());
      EXPECT_EQ(left, std::vector<std::uint32_t>(sheets.end() - static_cast<std::ptrdiff_t>(left.size()), sheets.end()));
    } else {
      fs::remove(batch / "another-programs-file");
      if (std::string(c.name) == "taken") {
        EXPECT_EQ(Bytes(batch / "page-004-front.png"), "mine");
        fs::remove(batch / "page-004-front.png");
      }
      const std::size_t fed = ExpectFedSheetsWhole(batch, sheets, Expected::kGray);
      EXPECT_GE(fed, 1u) << app_->Text();
      EXPECT_LT(fed, sheets.size()) << app_->Text();
    }
    app_.reset();  // off the small disk before it goes
    Device("tray 1 clear");
  }
}

// The disk fills (another program takes every byte) the moment the last
// sheet leaves the tray: its sides are written in the room their claims
// hold, and the data source, its feeder's sensor empty, ends the batch
// there, so no room is asked for a sheet the feeder does not hold: the
// application ends as after an empty feeder. With a sheet in the tray the
// next press stops before it is fed, naming the cause.
TEST_F(BUTTON_ROAD, ADiskThatFillsAsTheLastSheetIsWrittenEndsTheBatchWell) {
  using namespace std::chrono_literals;
  app_.reset();
  if (const std::string why = MountSmallDisk(Output("scans"), "80m"); !why.empty()) GTEST_SKIP() << why;
  const Unmounted unmounted{Output("scans")};
  // One press, then the application ends.
  ASSERT_NO_FATAL_FAILURE(StartApp({"--grey", "--wait", "1"}));
  Device("paper 1 2");
  const std::vector<std::uint32_t> sheets = TraySheets();
  Device("pace 1 30");  // two seconds a sheet: the last one is read for a while
  PressButton();
  ASSERT_TRUE(WaitForMoment({"the tray empty", 1}, Output("scans"),
                            [this] { return static_cast<int>(TraySheets().size()); }, 300s))
      << app_->Text();
  {
    const DiskFiller filler(Output("scans"));
    const std::optional<std::uint32_t> code = app_->WaitForExit(300s);
    Device("pace 1 0");
    ASSERT_TRUE(code) << app_->Text();
    EXPECT_EQ(*code, 0u) << app_->Text();
    EXPECT_NE(app_->Text().find("press 1: scanned 4 page sides\n"), std::string::npos) << app_->Text();
    EXPECT_EQ(app_->LastLine(),
              "dune9x-button-app: 4 page sides in " + (Output("scans") / "press-001").string())
        << app_->Text();
    ExpectSheets(1, sheets, Expected::kGray);
    WholePages(Output("scans") / "press-001", false);

    Device("paper 1 1");
    const std::vector<std::uint32_t> left = TraySheets();
    ASSERT_NO_FATAL_FAILURE(StartApp({"--grey", "--wait", "1"}));
    PressButton();
    // The press's folder or its first page's room: whichever the disk refuses.
    ASSERT_TRUE(app_->WaitForLine("(0 page sides kept)", kLimit)) << app_->Text();
    EXPECT_NE(app_->LastLine().find(": No space left on device"), std::string::npos) << app_->Text();
    EXPECT_EQ(TraySheets(), left);
  }
  app_.reset();  // off the small disk before it goes
  Device("tray 1 clear");
}

// The data source's CAP_FEEDERLOADED is the scanner's paper sensor, read at
// each ask while the source is open: the tray loaded, emptied, loaded again.
TEST_F(BUTTON_ROAD, TheDataSourceSaysWhetherTheFeederHoldsPaper) {
  app_.reset();
  // The source and the modules it loads are the 32-bit application's.
  platform::set_process_bitness(platform::Bitness::X86);
  struct Restored {
    ~Restored() { platform::set_process_bitness(platform::Bitness::X64); }
  } restored;
  CTWAINSession session;
  twain::TW_IDENTITY identity{};
  std::strncpy(identity.ProductName, "sensor test", sizeof identity.ProductName - 1);
  ASSERT_EQ(session.SetAppIdentity(1, identity), kTwOk);
  ASSERT_EQ(session.Open(std::string("C:\\Windows\\twain_32\\Kestrelon\\DUNE9X.ds")), kTwOk);
  for (const int sheets : {2, 0, 1, 0}) {
    SCOPED_TRACE(sheets);
    Device(sheets == 0 ? std::string("tray 1 clear") : "paper 1 " + std::to_string(sheets));
    TwStatus status = kTwOk;
    EXPECT_EQ(ReadBool(session, twain::CAP_FEEDERLOADED, &status), std::optional<bool>(sheets > 0));
    EXPECT_EQ(status, kTwOk);
  }
  EXPECT_EQ(session.Close(), kTwOk);
}

// The application started again (a log-on, a reboot) numbers its presses on
// after those in the folder: the first run's pages stay byte for byte.
TEST_F(BUTTON_ROAD, ASecondRunIntoTheSameFolderKeepsTheFirstRunsPages) {
  Device("paper 1 2");
  EXPECT_EQ(Press(1), "scanned 4 page sides") << app_->Text();
  std::vector<std::string> first;
  for (std::uint32_t page = 1; page <= 2; ++page) {
    for (const char* side : {"front", "back"}) first.push_back(Bytes(Side(1, page, side)));
  }
  ASSERT_FALSE(first[0].empty());

  ASSERT_NO_FATAL_FAILURE(StartApp({"--grey"}));
  Device("paper 1 2");
  const std::vector<std::uint32_t> next = TraySheets();
  EXPECT_EQ(Press(2), "scanned 4 page sides") << app_->Text();
  std::vector<std::string> kept;
  for (std::uint32_t page = 1; page <= 2; ++page) {
    for (const char* side : {"front", "back"}) kept.push_back(Bytes(Side(1, page, side)));
  }
  EXPECT_EQ(kept, first);
  ExpectSheets(2, next, Expected::kGray);

  // Without --wait, a batch straight into a folder that holds pages numbers
  // on after them, as the front end does, and says so.
  const fs::path straight = Output("straight");
  for (std::uint32_t run = 0; run < 2; ++run) {
    Device("paper 1 2");
    const std::vector<std::uint32_t> sheets = TraySheets();
    FrontEnd batch({straight.string()}, {}, DUNE9X_BUTTON_APP_PATH);
    ASSERT_EQ(batch.WaitForExit(kLimit), std::optional<std::uint32_t>(0u)) << batch.Text();
    if (run > 0) {
      EXPECT_NE(batch.Text().find("this job's pages begin at 3"), std::string::npos) << batch.Text();
    }
    for (std::uint32_t page = 0; page < 2; ++page) {
      EXPECT_EQ(Differences(straight / PageName(2 * run + page + 1, false), sheets[page], Side::kFront), 0u)
          << batch.Text();
    }
  }
}

// Another local user plants links (to a file of root's) and pipes in a
// group's scans folder: at the press folders' names the application passes
// them over; a batch scanned straight into the folder numbers on after them
// at the pages' names, and ends before its first sheet is fed at a claim's.
// Nothing outside is written.
TEST_F(BUTTON_ROAD, NamesPlantedInASharedFolderAreNeverWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a second local user";
  const fs::path precious = Output("precious");
  std::ofstream(precious) << "keep";
  {
    const SharedFolder shared;
    ASSERT_TRUE(shared.Plant({"press-001"}, precious, false));
    ASSERT_TRUE(shared.Plant({"press-002"}, precious, true));
    Device("paper 1 1");
    const std::vector<std::uint32_t> sheets = TraySheets();
    app_.emplace(std::vector<std::string>{shared.path().string(), "--wait", "1"},
                 std::vector<platform::EnvironmentChange>{}, DUNE9X_BUTTON_APP_PATH);
    ASSERT_TRUE(app_->WaitForLine("waiting for the button", kLimit)) << app_->Text();
    PressButton();
    ASSERT_TRUE(app_->WaitForLine("press 3: scanned 2 page sides", kLimit)) << app_->Text();
    EXPECT_EQ(Differences(shared.path() / "press-003" / "page-001-front.png", sheets[0], Side::kFront), 0u);
    EXPECT_EQ(fs::symlink_status(shared.path() / "press-001").type(), fs::file_type::symlink);
    EXPECT_EQ(fs::symlink_status(shared.path() / "press-002").type(), fs::file_type::fifo);
    EXPECT_EQ(Bytes(precious), "keep");
  }
  for (const bool pipe : {false, true}) {
    for (const bool parts : {false, true}) {
      SCOPED_TRACE(std::string(pipe ? "pipes" : "links") + (parts ? " at the parts" : " at the pages"));
      const SharedFolder shared;
      ASSERT_TRUE(shared.Plant(SideNames(2, !parts, parts), precious, pipe));
      Device("paper 1 2");
      const std::vector<std::uint32_t> sheets = TraySheets();
      FrontEnd batch({shared.path().string()}, {}, DUNE9X_BUTTON_APP_PATH);
      const std::optional<std::uint32_t> code = batch.WaitForExit(kLimit);
      ASSERT_TRUE(code) << "the batch hangs: " << batch.Text();
      EXPECT_EQ(Bytes(precious), "keep");
      if (parts) {
        // A claim's name taken: no sheet is fed.
        EXPECT_EQ(*code, 1u) << batch.Text();
        EXPECT_NE(batch.Text().find((shared.path() / "page-001-front.png.part").string() + " is there already"),
                  std::string::npos)
            << batch.Text();
        EXPECT_EQ(TraySheets(), sheets);
      } else {
        // Pages' names taken: the batch numbers on after them, as the front
        // end does, and what stands there stays.
        EXPECT_EQ(*code, 0u) << batch.Text();
        EXPECT_EQ(Differences(shared.path() / "page-003-front.png", sheets[0], Side::kFront), 0u) << batch.Text();
        EXPECT_EQ(fs::symlink_status(shared.path() / "page-001-front.png").type(),
                  pipe ? fs::file_type::fifo : fs::file_type::symlink);
      }
      Device("tray 1 clear");
    }
  }
}

// The application killed (kill -9) at ten moments of a batch, then started
// again for a press of one sheet: no false page in the killed batch's
// folder, none of its claims once the next batch ends, and the next batch
// in the next press's folder.
TEST_F(BUTTON_ROAD, AKillAtAnyMomentLeavesNoFalsePageAndTheNextPressNumbersOn) {
  TrayWatch tray(root());
  int press = 0;
  for (const Moment& moment : TenMoments()) {
    SCOPED_TRACE(std::string("killed once ") + moment.name);
    ASSERT_NO_FATAL_FAILURE(StartApp({"--grey"}));
    Device("tray 1 clear");
    Device("paper 1 3");
    Device("pace 1 60");
    char name[32];
    std::snprintf(name, sizeof name, "press-%03d", ++press);
    const fs::path killed = Output("scans") / name;
    ASSERT_NO_FATAL_FAILURE(PressButton());
    ASSERT_TRUE(WaitForMoment(moment, killed, [&tray] { return tray(); }, kLimit)) << app_->Text();
    ASSERT_EQ(::kill(app_->pid(), SIGKILL), 0);
    ASSERT_TRUE(app_->WaitForExit(kLimit));
    Device("pace 1 0");
    // The HAL outlives the application: the tray is changed only once it has
    // ended the dead batch and given the scanner back.
    const pid_t hal = HalPid();
    ASSERT_GT(hal, 0);
    ASSERT_TRUE(WaitUntilTheDeadJobEnded(hal, std::chrono::seconds(60))) << Device("state 1");
    WholePages(killed, true);
    ASSERT_NO_FATAL_FAILURE(StartApp({"--grey"}));
    Device("tray 1 clear");
    Device("paper 1 1");
    const std::vector<std::uint32_t> sheets = TraySheets();
    ++press;
    EXPECT_EQ(Press(press), "scanned 2 page sides") << app_->Text();
    WholePages(killed, false);
    ExpectSheets(press, sheets, Expected::kGray);
  }
}

// A front end and a batch of the application started together into one
// folder: no sheet that left the tray lacks a side.
TEST_F(BUTTON_ROAD, AFrontEndAndABatchIntoOneFolderLoseNoSheet) {
  const fs::path folder = Output("together");
  Device("tray 1 clear");
  Device("paper 1 3");
  const std::vector<std::uint32_t> sheets = TraySheets();
  Device("pace 1 120");
#ifdef PACKAGE_FILE
  const char* road = "installed";
#else
  const char* road = "hal";
#endif
  FrontEnd job({"--road", road, "--source", "duplex", "--output", folder.string()});
  FrontEnd batch({folder.string()}, {}, DUNE9X_BUTTON_APP_PATH);
  ASSERT_TRUE(job.WaitForExit(kLimit)) << job.Text();
  ASSERT_TRUE(batch.WaitForExit(kLimit)) << batch.Text();
  Device("pace 1 0");
  ExpectFedSheetsWhole(folder, sheets, Expected::kColor);
}

// A press while a front end's job holds the scanner starts nothing: the
// HAL's poll rests and the scanner keeps it. The job's end reads it away
// before the front end exits, so a press the moment it has exited is heard
// and its batch scans every sheet.
TEST_F(BUTTON_ROAD, APressTheMomentAFrontEndsJobEndedScansEverySheet) {
#ifdef PACKAGE_FILE
  const char* road = "installed";
#else
  GTEST_SKIP() << "the hal road's front end stops the HAL service with its job: no poll outlives it there";
  const char* road = "hal";
#endif
  const auto latched = [this] { return Device("state 1").find("button_latched=1") != std::string::npos; };
  Device("tray 1 clear");
  Device("paper 1 1");
  Device("hold 1 0x16");
  FrontEnd job({"--road", road, "--source", "duplex", "--output", Output("job").string()});
  Device("wait-held 1 120000");
  PressButton();
  EXPECT_TRUE(latched()) << "the press was read while the job held the scanner";
  Device("let-go 1");
  const std::optional<std::uint32_t> code = job.WaitForExit(kLimit);
  ASSERT_TRUE(code) << job.Text();
  ASSERT_EQ(*code, 0u) << job.Text();
  EXPECT_FALSE(latched()) << "the job ended with the press it held still kept by the scanner";

  Device("paper 1 2");
  const std::vector<std::uint32_t> sheets = TraySheets();
  EXPECT_EQ(Press(1), "scanned 4 page sides") << app_->Text();
  ExpectSheets(1, sheets);
  EXPECT_EQ(app_->Text().find("press 2: "), std::string::npos) << app_->Text();
}

// In a group's scans folder (every folder on the way open to all users, no
// sticky bit) another user makes a link of the application's output folder,
// its parent or its grandparent before it starts (refused, naming the link,
// no sheet fed), swaps one of them for a link of theirs once the batch
// opened its folder (the scanner holding its first command), swaps the
// output folder while the application waits for a press, or swaps a press's
// folder mid-batch: the pages go into the folders opened, the last line
// says where they are now, and the exit fails. Press names another user
// took are numbered around. Their folder, with decoys at the names the
// application writes, is never changed.
TEST_F(BUTTON_ROAD, OnlyLinksTheRuleAllowsOnTheOutputPathAreFollowedAndMovedPagesAreSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a second local user";
  enum class Link { kPlanted, kSwapped, kSwappedWhileWaiting, kPressSwapped, kPressNamesTaken };
  struct Case {
    const char* name;
    Link link;
    int at;  // the place on shared/g/p/scans: 0 g, 1 p, 2 scans
  };
  const Case cases[] = {
      {"the folder planted", Link::kPlanted, 2},
      {"its parent planted", Link::kPlanted, 1},
      {"its grandparent planted", Link::kPlanted, 0},
      {"the folder swapped", Link::kSwapped, 2},
      {"its parent swapped", Link::kSwapped, 1},
      {"its grandparent swapped", Link::kSwapped, 0},
      {"the folder swapped while the application waits", Link::kSwappedWhileWaiting, 2},
      {"the press folder swapped", Link::kPressSwapped, 2},
      {"press names taken", Link::kPressNamesTaken, 2},
  };
  const char* const tree[] = {"g", "p", "scans"};
  const std::string nobody = std::to_string(meddling::Nobody());
  app_.reset();  // the application of this test alone hears the press
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SharedFolder shared;
    const fs::path elsewhere = NobodysFolder(shared.path());
    const std::set<std::string> decoys = {"page-001-front.png", "scans/page-001-front.png",
                                          "p/scans/page-001-front.png", "press-001/page-001-front.png"};
    ASSERT_TRUE(PlantDecoys(elsewhere, decoys));
    const auto component = [&](int at) {
      fs::path path = shared.path();
      for (int i = 0; i <= at; ++i) path /= tree[i];
      return path;
    };
    const fs::path output = component(2);
    const bool planted = c.link == Link::kPlanted;
    for (int i = 0; i < (planted ? c.at : 3); ++i) {
      fs::create_directory(component(i));
      fs::permissions(component(i), fs::perms::all);
    }
    if (planted) {
      ASSERT_TRUE(AsNobody([&] { return ::symlink(elsewhere.c_str(), component(c.at).c_str()) == 0; }));
    }
    if (c.link == Link::kPressNamesTaken) {
      ASSERT_TRUE(AsNobody([&] {
        return ::symlink(elsewhere.c_str(), (output / "press-001").c_str()) == 0 &&
               ::mkdir((output / "press-999999").c_str(), 0777) == 0;
      }));
    }
    // Another user's swap of `at` (the press folder: 3) for a link of theirs.
    const auto swap = [&](int at) {
      const fs::path made = at == 3 ? output / "press-001" : component(at);
      return AsNobody([&] {
        return ::rename(made.c_str(), (made.string() + "-moved").c_str()) == 0 &&
               ::symlink(elsewhere.c_str(), made.c_str()) == 0;
      });
    };
    // Where the pages went: the swapped place moved aside.
    const auto moved = [&](int at) {
      fs::path path = component(at).string() + "-moved";
      for (int i = at + 1; i < 3; ++i) path /= tree[i];
      return path;
    };
    Device("tray 1 clear");
    Device("paper 1 1");
    const std::vector<std::uint32_t> sheets = TraySheets();
    const bool waits = c.link >= Link::kSwappedWhileWaiting;
    std::vector<std::string> arguments = {output.string(), "--grey", "--dpi", "100"};
    if (waits) arguments.insert(arguments.end(), {"--wait", "1"});
    const bool held = c.link == Link::kSwapped || c.link == Link::kPressSwapped;
    if (held) Device("hold 1 0x16");
    FrontEnd app(arguments, {}, DUNE9X_BUTTON_APP_PATH);
    if (waits) {
      ASSERT_TRUE(app.WaitForLine("waiting for the button", kLimit)) << app.Text();
      if (c.link == Link::kSwappedWhileWaiting) {
        ASSERT_TRUE(swap(2));
      }
      ASSERT_NO_FATAL_FAILURE(PressButton());
    }
    if (held) {
      Device("wait-held 1 120000");
      const bool swapped = swap(c.link == Link::kPressSwapped ? 3 : c.at);
      Device("let-go 1");
      ASSERT_TRUE(swapped);
    }
    const std::optional<std::uint32_t> code = app.WaitForExit(kLimit);
    ASSERT_TRUE(code) << app.Text();
    EXPECT_EQ(FilesBelow(elsewhere), decoys) << app.Text();
    const std::string no_longer = " no longer names the folder they were written in";
    switch (c.link) {
      case Link::kPlanted:
        EXPECT_EQ(*code, 1u) << app.Text();
        EXPECT_EQ(app.LastLine(), "dune9x-button-app: the output folder " + output.string() +
                                      (c.at == 2 ? "" : ": " + component(c.at).string()) + " is a link of user " +
                                      nobody + " in a folder other users can write: refused")
            << app.Text();
        EXPECT_EQ(TraySheets(), sheets) << "a sheet was fed";
        break;
      case Link::kSwapped:
        EXPECT_EQ(*code, 1u) << app.Text();
        EXPECT_EQ(WholePages(moved(c.at), false), std::set<std::uint32_t>{1}) << app.Text();
        EXPECT_EQ(app.LastLine(), "dune9x-button-app: 2 page sides in " + moved(c.at).string() + ": " + output.string() + no_longer)
            << app.Text();
        break;
      case Link::kSwappedWhileWaiting:
      case Link::kPressSwapped: {
        const fs::path pages = c.link == Link::kPressSwapped ? output / "press-001-moved" : moved(2) / "press-001";
        EXPECT_EQ(*code, 1u) << app.Text();
        EXPECT_EQ(WholePages(pages, false), std::set<std::uint32_t>{1}) << app.Text();
        const std::string press = "press 1: scanned 2 page sides in " + pages.string() + ": " +
                                  (output / "press-001").string() + no_longer;
        EXPECT_NE(app.Text().find(press + "\n"), std::string::npos) << app.Text();
        EXPECT_EQ(app.LastLine(), "dune9x-button-app: 1 press not saved where the output folder says; the last: " + press)
            << app.Text();
        break;
      }
      case Link::kPressNamesTaken:
        EXPECT_EQ(*code, 0u) << app.Text();
        EXPECT_NE(app.Text().find("press 2: scanned 2 page sides\n"), std::string::npos) << app.Text();
        EXPECT_EQ(WholePages(output / "press-002", false), std::set<std::uint32_t>{1}) << app.Text();
        break;
    }
  }
}

// The button road in a /dev/shm of the test's own, which the HAL service
// and the application the test starts share.
using ButtonRoadOwnSharedMemoryRun = InOwnSharedMemory<ButtonRoadRun>;
#ifdef PACKAGE_FILE
using InstalledButtonRoadOwnSharedMemory = ButtonRoadOwnSharedMemoryRun;
#define BUTTON_ROAD_OWN_SHARED_MEMORY InstalledButtonRoadOwnSharedMemory
#else
using ButtonRoadOwnSharedMemory = ButtonRoadOwnSharedMemoryRun;
#define BUTTON_ROAD_OWN_SHARED_MEMORY ButtonRoadOwnSharedMemory
#endif

// Another user filled /dev/shm (its space, or its files), or the machine's
// object lock is damaged: the machine cannot make the batch's objects (the
// event an installation asks it to finish through first), so the batch
// feeds no sheet, and its last line names that cause with the machine's own
// exit status, as the front end's does, never a busy scanner; repaired, the
// next batch scans.
TEST_F(BUTTON_ROAD_OWN_SHARED_MEMORY, AFullSharedMemoryIsNamedOnTheLastLineNeverBusy) {
  const fs::path lock = root().run_dir() / "kobjects.lock";
  auto fill = [](Fill how) {
    platform::testing::ChildProcess filler([how] { return FillSharedMemory(meddling::Nobody(), how); });
    ASSERT_EQ(filler.wait(), 0);
  };
  const struct {
    const char* name;
    std::function<void()> damage, repair;
    std::string said;
  } cases[] = {
      {"space", [&] { fill(Fill::kSpace); }, [] { EmptySharedMemory(); }, "no room in /dev/shm"},
      {"files", [&] { fill(Fill::kFiles); }, [] { EmptySharedMemory(); }, "no room in /dev/shm"},
      {"lock folder",
       [&] {
         fs::remove(lock);
         ASSERT_TRUE(fs::create_directory(lock));
       },
       [&] { ASSERT_TRUE(fs::remove(lock)); }, lock.string() + " cannot be used: it is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device("paper 1 2");
    const std::vector<std::uint32_t> sheets = TraySheets();
    ASSERT_EQ(sheets.size(), 2u);
    c.damage();
    const fs::path folder = Output(std::string("refused-") + c.name);
    {
      FrontEnd batch({folder.string()}, {}, DUNE9X_BUTTON_APP_PATH);
      const std::optional<std::uint32_t> code = batch.WaitForExit(kLimit);
      ASSERT_TRUE(code);
      EXPECT_EQ(*code, 7u) << batch.Text();
      EXPECT_NE(batch.LastLine().find(c.said), std::string::npos) << batch.Text();
      EXPECT_EQ(batch.LastLine().find("busy"), std::string::npos) << batch.Text();
    }
    EXPECT_EQ(TraySheets(), sheets) << "a sheet was fed";
    c.repair();
    FrontEnd batch({folder.string()}, {}, DUNE9X_BUTTON_APP_PATH);
    const std::optional<std::uint32_t> code = batch.WaitForExit(kLimit);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u) << batch.Text();
    for (std::uint32_t page = 1; page <= sheets.size(); ++page) {
      EXPECT_EQ(Differences(folder / PageName(page, false), sheets[page - 1], Side::kFront), 0u) << page;
      EXPECT_EQ(Differences(folder / PageName(page, true), sheets[page - 1], Side::kRear), 0u) << page;
    }
    Device("tray 1 clear");
  }
}

}  // namespace
