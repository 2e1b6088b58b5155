// Every way a run ends, for every program that feeds paper on every road it
// takes: each ending placed by the scanner's own events (its command trace,
// its state, the program's own lines), then the exit code checked against
// the one table of exit codes, the last line against the cause and every
// page the run lost, and the time from the cause to the exit against the
// bound the program promises (a second Ctrl-C and a stop during the lamp's
// warm-up at once, a stall within one device time-out).
//
// Built twice: on a machine without the package (the front end's adapter and
// HAL roads, the button application on the pieces the build installed), and
// with PACKAGE_FILE on the machine the package's installer set up (the front
// end's installed road, the button application on the package's pieces).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/exit_codes.h"
#include "emulator/probe/device_lock.h"
#include "platform/service/service_control.h"
#include "platform/sync/kernel_objects.h"
#include "tools/main_job/tests/dead_client_watch.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"
#include "tools/main_job/tests/own_shared_memory.h"
#include "tools/main_job/tests/shared_folder.h"
#include "tools/main_job/tests/stop_moments.h"
#ifdef PACKAGE_FILE
#include "tools/main_job/tests/monitor_sweeps.h"
#include "tools/package_maker/tests/run_to_end.h"
#include "tools/system_programs/machine_setup.h"
#else
#include "tools/button_app/button_road_install.h"
#endif

namespace mainjob::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(180);
constexpr const char* kHalService = "DUNE9XHK_0000_0";
// The promise of "at once": well under it, on a machine under load.
constexpr std::chrono::milliseconds kAtOnce{1000};

// A program on a road.
struct Program {
  std::string name;
  std::string own;  // the first word of its lines
  bool button = false;
  bool hal = false;  // a HAL process serves it
  std::vector<std::string> road;  // the front end's road options
};

// The scanner's command trace as far as a case needs it.
struct Trace {
  std::size_t picks = 0;       // SCANs that picked a sheet
  std::size_t last_reads = 0;  // image reads since the last of them

  static Trace Of(const std::string& text) {
    Trace trace;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("ms ") == std::string::npos) continue;
      if (line.find(" SCAN ") != std::string::npos && line.find(" good") != std::string::npos) {
        ++trace.picks;
        trace.last_reads = 0;
      } else if (trace.picks > 0 && line.find(" READ(10) type=0x00") != std::string::npos) {
        ++trace.last_reads;
      }
    }
    return trace;
  }
};

class EndingTable;

// One ending of one program: what the case arranged and measured.
struct Case {
  EndingTable& table;
  const Program& program;
  fs::path folder;
  std::vector<std::uint32_t> tray;  // the sheets in the tray as it starts
  std::shared_ptr<void> held;       // what the case holds while the program runs
};

struct Ending {
  const char* name = "";
  int code = 0;                       // its row of the table of exit codes
  std::vector<std::string> said = {};  // the last line holds each
  std::uint32_t lost = 0;         // the page the last line names lost (0: none)
  bool needs_hal = false;
  // Before the program starts: the tray, faults, the machine's state.
  std::function<void(Case&)> arrange = {};
  // Once it runs: waits for the scanner's event and acts; the moment of
  // the cause (nullopt: the case cannot go on).
  std::function<std::optional<Clock::time_point>(Case&, FrontEnd&)> place = {};
  // The time from the cause to the exit may not pass this (0: none).
  std::chrono::milliseconds bound{0};
  // Once it ended: the machine as it was.
  std::function<void(Case&)> restore = {};
  // Whatever the program wrote names this too (empty: nothing more).
  std::string told = {};
  // The tray is as it was: no sheet was fed.
  bool fed_none = false;
};

class EndingTable : public InOwnSharedMemory<MainJobRun> {
 public:
  std::string Control(const std::string& command) { return (*device_)(command); }
  fs::path RunDir() const { return root().run_dir(); }
  Trace Now() { return Trace::Of(Control("trace 1")); }

  // Waits until `come` holds of the trace, while the job runs.
  bool WaitForTrace(FrontEnd& job, const std::function<bool(const Trace&)>& come) {
    for (const auto begun = Clock::now(); Clock::now() - begun < kLimit;) {
      if (come(Now())) return true;
      if (job.WaitForExit(0s)) return false;
    }
    return false;
  }
  // Kills the HAL process that serves the job; the moment it was killed.
  std::optional<Clock::time_point> KillHal() {
    const pid_t hal = HalServiceProcess();
    if (hal <= 0) return std::nullopt;
    const auto at = Clock::now();
    if (::kill(hal, SIGKILL) != 0) return std::nullopt;
    killed_hal_ = hal;
    return at;
  }
  // The HAL service running again after a kill (the package's monitor
  // starts it itself; elsewhere the service manager is asked).
  void HalAgain() {
    if (killed_hal_ == 0) return;
    for (const auto begun = Clock::now(); Clock::now() - begun < kLimit;) {
      platform::ServiceStatus status;
      if (platform::query_service_status(kHalService, status) != platform::kErrorSuccess) break;
      if (status.current_state == platform::kServiceRunning && static_cast<pid_t>(status.process_id) != killed_hal_) {
        killed_hal_ = 0;
        return;
      }
      if (status.current_state == platform::kServiceStopped) platform::start_service(kHalService);
      platform::ServiceStatus pause;
      platform::wait_for_service_state(kHalService, platform::kServicePaused, 50, pause);
    }
    ADD_FAILURE() << "the HAL service does not run again";
  }

 protected:
  void SetUp() override {
    InOwnSharedMemory<MainJobRun>::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(SetUpMachine());
    device_.emplace(root());
  }
  void TearDown() override {
    device_.reset();
    platform::ServiceStatus status;
    platform::stop_service_and_wait(kHalService, 20000, status);
    InOwnSharedMemory<MainJobRun>::TearDown();
  }

#ifdef PACKAGE_FILE
  // The package as its installer puts it on a new machine, the scanner
  // attached: its monitor installs the node, the device's installation its
  // HAL service; the installed road waits for that (and ends on the empty
  // tray).
  void SetUpMachine() {
    ASSERT_NO_THROW(system_programs::SetUpMachine(root()));
    Device("detach 1");
    Device("tray 1 clear");
    ASSERT_EQ(package_maker::testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "install"},
                                               Output("install.txt")),
              0u);
    const std::size_t begun = MonitorSweeps(root()).first;
    Device("attach 1");
    ASSERT_EQ(Run({"--road", "installed", "--output", Output("installed").string()}), 3u);
    ASSERT_TRUE(WaitForTheMonitorsPass(root(), begun, kLimit));
  }
  std::vector<Program> Programs() const {
    return {{"the front end on the installed road", "dune9x-scan", false, true, {"--road", "installed"}},
            {"the button application on the package", "dune9x-button-app", true, true, {}}};
  }
#else
  // The HAL road as the front end installs it from the build, the button
  // road's pieces beside it.
  void SetUpMachine() {
    Device("tray 1 clear");
    ASSERT_EQ(Run({"--road", "hal", "--output", Output("installed").string()}), 3u);
    ASSERT_NO_THROW(buttonapp::InstallButtonRoad(
        root(), {JLDUNE9X_MODULE, DUNE9X_DATA_SOURCE, DUNE9XIP_MODULE, DUNE9X_MEMMGR_MODULE}, "0000", false));
  }
  std::vector<Program> Programs() const {
    return {{"the front end on the adapter road", "dune9x-scan", false, false, {"--road", "adapter"}},
            {"the front end on the HAL road", "dune9x-scan", false, true, {"--road", "hal"}},
            {"the button application on the build's pieces", "dune9x-button-app", true, true, {}}};
  }
#endif

  std::unique_ptr<FrontEnd> Start(const Program& program, const fs::path& folder) {
    if (program.button) {
      // Its HAL service runs as the package's would (the front end's HAL road
      // stops the one it started).
      const platform::Win32Error started = platform::start_service(kHalService);
      EXPECT_TRUE(started == platform::kErrorSuccess || started == platform::kErrorServiceAlreadyRunning)
          << platform::describe_win32_error(started);
      platform::ServiceStatus status;
      platform::wait_for_service_state(kHalService, platform::kServiceRunning, 30000, status);
      return std::make_unique<FrontEnd>(std::vector<std::string>{folder.string(), "--dpi", "300"},
                                        std::vector<platform::EnvironmentChange>{}, DUNE9X_BUTTON_APP_PATH);
    }
    std::vector<std::string> arguments = program.road;
    arguments.insert(arguments.end(), {"--source", "duplex", "--resolution", "300", "--output", folder.string()});
    return std::make_unique<FrontEnd>(std::move(arguments));
  }

  // The program's own last line (a sanitizer's report after it is skipped).
  static std::string LastLineOf(const FrontEnd& job, const Program& program) {
    const std::string& text = job.Text();
    const std::string own = program.own + ": ";
    std::size_t at = std::string::npos;
    for (std::size_t from = 0; (from = text.find(own, from)) != std::string::npos; ++from) {
      if (from == 0 || text[from - 1] == '\n') at = from;
    }
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  }

  void Check(const Program& program, const Ending& ending, std::size_t index) {
    if (ending.needs_hal && !program.hal) return;
    SCOPED_TRACE(program.name + ": " + ending.name);
    Case c{*this, program, Output("case-" + std::to_string(index) + (program.button ? "-button" : "-front")), {}, {}};
    Control("tray 1 clear");
    Control("clear-faults");
    Control("pace 1 0");
    Control("lamp 1 on 0");
    if (ending.arrange) ending.arrange(c);
    c.tray = TraySheets();
    Control("trace 1 clear");
    std::unique_ptr<FrontEnd> job = Start(program, c.folder);
    std::optional<Clock::time_point> cause;
    if (ending.place) cause = ending.place(c, *job);
    const std::optional<std::uint32_t> code = job->WaitForExit(kLimit);
    const auto ended = Clock::now();
    if (ending.restore) ending.restore(c);
    HalAgain();
    ASSERT_TRUE(code) << "still running: " << job->Text();
    if (ending.place) {
      ASSERT_TRUE(cause) << "the ending's moment never came: " << job->Text();
    }

    EXPECT_EQ(static_cast<int>(*code), ending.code) << job->Text();
    EXPECT_NE(FindExitCode(static_cast<int>(*code)), nullptr) << "no code of the table: " << job->Text();
    const std::string last = LastLineOf(*job, program);
    EXPECT_EQ(last.rfind(program.own + ": ", 0), 0u) << "the last line is not the program's own: " << job->Text();
    for (const std::string& said : ending.said) {
      EXPECT_NE(last.find(said), std::string::npos) << "the last line does not say \"" << said << "\": " << job->Text();
    }
    if (ending.lost != 0) {
      const std::string lost =
          "page " + std::to_string(ending.lost) + " was read: that sheet left the tray and is lost";
      EXPECT_NE(last.find(lost), std::string::npos) << "the lost sheet is not named: " << job->Text();
    } else {
      EXPECT_EQ(last.find(" lost"), std::string::npos) << "a sheet said lost: " << job->Text();
    }
    if (!ending.told.empty()) {
      EXPECT_NE(job->Text().find(ending.told), std::string::npos) << job->Text();
    }
    if (ending.fed_none) {
      EXPECT_EQ(TraySheets(), c.tray) << "a sheet was fed: " << job->Text();
    }
    if (ending.bound.count() > 0 && cause) {
      EXPECT_LT(ended - *cause, ending.bound)
          << std::chrono::duration_cast<std::chrono::milliseconds>(ended - *cause).count() << " ms from the cause\n"
          << job->Text();
    }
    // Nothing of a page stands in the folder but pages whole.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(c.folder, error)) {
      EXPECT_EQ(entry.path().extension(), ".png") << entry.path() << "\n" << job->Text();
    }
  }

  std::optional<ScannerControl> device_;
  pid_t killed_hal_ = 0;
};

// Waits for `line` from the job: the moment it came.
std::optional<Clock::time_point> Said(FrontEnd& job, const std::string& line) {
  if (!job.WaitForLine(line, kLimit)) return std::nullopt;
  return Clock::now();
}

// The endings, in the order they run.
std::vector<Ending> Endings() {
  // A sheet whose pick came and whose reads are well under way.
  const auto mid_sheet = [](std::size_t sheet) {
    return [sheet](const Trace& t) { return t.picks == sheet && t.last_reads >= 12; };
  };
  const auto sheets = [](std::size_t n, int pace) {
    return [n, pace](Case& c) {
      c.table.Control("paper 1 " + std::to_string(n));
      if (pace > 0) c.table.Control("pace 1 " + std::to_string(pace));
    };
  };
  const auto signal = [](FrontEnd& job, int number) {
    const auto at = Clock::now();
    return ::kill(job.pid(), number) == 0 ? std::optional<Clock::time_point>(at) : std::nullopt;
  };
  return {
      {.name = "every sheet scanned", .code = kExitOk, .said = {"4 page sides in "}, .arrange = sheets(2, 0)},
      {.name = "an empty feeder", .code = kExitEmptyFeeder, .said = {"the feeder is empty"}, .fed_none = true},
      {.name = "a jam in the second sheet",
       .code = kExitJam,
       .said = {"paper jam"},
       .lost = 2,
       .arrange =
           [](Case& c) {
             c.table.Control("paper 1 3");
             c.table.Control("fault 1 jam 2000 sheet 2");
           },
       .restore =
           [](Case& c) {
             c.table.Control("cover 1 open");
             c.table.Control("cover 1 closed");
           }},
      {.name = "the scanner unplugged mid-sheet",
       .code = kExitGone,
       .said = {"unplugged"},
       .lost = 2,
       .arrange = sheets(3, 30),
       .place = [mid_sheet](Case& c, FrontEnd& job) -> std::optional<Clock::time_point> {
         if (!c.table.WaitForTrace(job, mid_sheet(2))) return std::nullopt;
         const auto at = Clock::now();
         c.table.Control("detach 1");
         return at;
       },
       .restore = [](Case& c) { c.table.Control("attach 1"); }},
      {.name = "the scanner stalled mid-sheet",
       .code = kExitGone,
       .said = {"answer"},
       .lost = 2,
       .arrange = sheets(3, 30),
       .place = [mid_sheet](Case& c, FrontEnd& job) -> std::optional<Clock::time_point> {
         if (!c.table.WaitForTrace(job, mid_sheet(2))) return std::nullopt;
         const StallStart stalled =
             StallTheDevice(Stall::kEveryCall, [&c](const std::string& command) { return c.table.Control(command); });
         // The first hung call is given up at once: what a stall may not
         // cost is a second wait, one more whole device time-out.
         c.table.Control("expire 1");
         return stalled.at;
       },
       .bound = std::chrono::seconds(15),
       .restore =
           [](Case& c) {
             c.table.Control("clear-faults");
             c.table.Control("expire 1");
           }},
      {.name = "its HAL killed mid-sheet",
       .code = kExitGone,
       .said = {"HAL"},
       .lost = 2,
       .needs_hal = true,
       .arrange = sheets(3, 30),
       .place = [mid_sheet](Case& c, FrontEnd& job) -> std::optional<Clock::time_point> {
         if (!c.table.WaitForTrace(job, mid_sheet(2))) return std::nullopt;
         return c.table.KillHal();
       }},
      {.name = "one stop mid-sheet",
       .code = kExitInterrupted,
       .said = {"interrupted by SIGINT"},
       .arrange = sheets(3, 30),
       .place = [mid_sheet, signal](Case& c, FrontEnd& job) -> std::optional<Clock::time_point> {
         if (!c.table.WaitForTrace(job, mid_sheet(1))) return std::nullopt;
         return signal(job, SIGINT);
       }},
      {.name = "two stops mid-sheet",
       .code = kExitInterrupted,
       .said = {"interrupted by SIGINT; stopped at once"},
       .lost = 1,
       .arrange = sheets(3, 6),
       .place = [signal](Case& c, FrontEnd& job) -> std::optional<Clock::time_point> {
         if (!c.table.WaitForTrace(job, [](const Trace& t) { return t.picks == 1 && t.last_reads >= 2; })) {
           return std::nullopt;
         }
         if (!signal(job, SIGINT) || !Said(job, "stopping after this sheet")) return std::nullopt;
         return signal(job, SIGINT);
       },
       .bound = kAtOnce},
      {.name = "a stop, then its HAL killed mid-sheet",
       .code = kExitGone,
       .said = {"HAL", "SIGINT had asked the"},
       .lost = 1,
       .needs_hal = true,
       .arrange = sheets(3, 6),
       .place = [signal](Case& c, FrontEnd& job) -> std::optional<Clock::time_point> {
         if (!c.table.WaitForTrace(job, [](const Trace& t) { return t.picks == 1 && t.last_reads >= 2; })) {
           return std::nullopt;
         }
         if (!signal(job, SIGINT) || !Said(job, "stopping after this sheet")) return std::nullopt;
         return c.table.KillHal();
       }},
      {.name = "a stop while the lamp warms up",
       .code = kExitInterrupted,
       .said = {"interrupted by SIGINT"},
       .arrange =
           [](Case& c) {
             c.table.Control("paper 1 2");
             c.table.Control("lamp 1 on 600000");
           },
       .place = [signal](Case&, FrontEnd& job) -> std::optional<Clock::time_point> {
         if (!Said(job, "the scanner's lamp is warming up")) return std::nullopt;
         return signal(job, SIGINT);
       },
       .bound = kAtOnce,
       .restore = [](Case& c) { c.table.Control("lamp 1 on 0"); },
       .told = "lamp warmed up: no sheet was fed",
       .fed_none = true},
      {.name = "a full disk",
       .code = kExitFailure,
       .said = {"No space left on device"},
       .arrange =
           [](Case& c) {
             c.table.Control("paper 1 4");
             const std::string why = MountSmallDisk(c.folder, "120m");
             ASSERT_TRUE(why.empty()) << why;
           },
       .place = [](Case& c, FrontEnd& job) -> std::optional<Clock::time_point> {
         // Another program takes every byte once the first side is written.
         const auto at = Said(job, (c.folder / "page-001-front.png").string());
         if (at) c.held = std::make_shared<DiskFiller>(c.folder);
         return at;
       },
       .restore =
           [](Case& c) {
             c.held.reset();
             ::umount2(c.folder.c_str(), MNT_DETACH);
           }},
      {.name = "a scanner another program holds",
       .code = kExitFailure,
       .said = {"busy"},
       .arrange =
           [](Case& c) {
             c.table.Control("paper 1 2");
             // Held from before the program asks for it until it has ended.
             auto held = std::make_shared<emulator::DeviceLock>(1, 10000);
             ASSERT_TRUE(held->held());
             c.held = std::move(held);
           },
       .restore = [](Case& c) { c.held.reset(); },
       .fed_none = true},
      {.name = "no room in /dev/shm",
       .code = kExitMachine,
       .said = {"no room in /dev/shm"},
       .arrange =
           [](Case& c) {
             c.table.Control("paper 1 2");
             FillOwnSharedMemory(false);
           },
       .restore = [](Case&) { EmptyOwnSharedMemory(); },
       .fed_none = true},
      {.name = "a damaged object lock",
       .code = kExitMachine,
       .said = {"kobjects.lock cannot be used: it is a folder"},
       .arrange =
           [](Case& c) {
             c.table.Control("paper 1 2");
             const fs::path lock = c.table.RunDir() / "kobjects.lock";
             fs::remove(lock);
             ASSERT_TRUE(fs::create_directory(lock));
           },
       .restore = [](Case& c) { fs::remove(c.table.RunDir() / "kobjects.lock"); },
       .fed_none = true},
      {.name = "an installation asking the run to finish",
       .code = kExitInterrupted,
       .said = {"an installation of the scanner's package asked the"},
       .arrange = sheets(3, 30),
       .place = [mid_sheet](Case& c, FrontEnd& job) -> std::optional<Clock::time_point> {
         if (!c.table.WaitForTrace(job, mid_sheet(1))) return std::nullopt;
         platform::Created<platform::Event> request =
             platform::Event::create(platform::EventReset::kManual, false, "Global\\MSIStopRequest");
         if (!request.ok()) return std::nullopt;
         request.object.set();
         const auto at = Clock::now();
         job.WaitForExit(kLimit);
         request.object.reset();
         return at;
       }},
  };
}

TEST_F(EndingTable, EveryProgramSaysEveryEndingAsTheTableHasIt) {
  const std::vector<Ending> endings = Endings();
  std::size_t index = 0;
  for (const Program& program : Programs()) {
    for (const Ending& ending : endings) ASSERT_NO_FATAL_FAILURE(Check(program, ending, index++));
  }
}

}  // namespace
}  // namespace mainjob::testing
