// The main job along the whole road as a real process: the HAL program as
// the scanner's service, started by the service manager, the in-process HAL
// module as pipeline source and the progress view behind it. Duplex and
// simplex colour, gray and line-art pages equal their emulated sheets
// through the driver's conversions; an empty feeder and a jam end with their
// exit codes, keep nothing half-written, and the next run scans again; an
// unplug keeps the pages finished before it; a HAL stopped or killed mid-scan
// ends the job as a scanner gone. Whatever ends a job, its HAL service is
// gone after it, and the next run scans.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/process/liveness.h"
#include "platform/service/service_control.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/encoder_budget.h"
#include "tools/main_job/tests/main_job_run.h"

namespace {

using namespace mainjob::testing;

constexpr const char* kHalService = "DUNE9XHK_0000_0";

class MainJobThroughHal : public MainJobRun {
 protected:
  void TearDown() override {
    // A test that failed half-way leaves no HAL of its root behind.
    if (const pid_t pid = HalServicePid(); pid > 0) {
      ::kill(pid, SIGKILL);
      ::kill(pid, SIGCONT);
    }
  }
  std::string PageName(std::uint32_t page, const char* side) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%03u-%s.png", page, side);
    return name;
  }
  // The HAL service's process while it runs, else 0.
  static pid_t HalServicePid() {
    platform::ServiceStatus status;
    if (platform::query_service_status(kHalService, status) != platform::kErrorSuccess ||
        status.current_state == platform::kServiceStopped) {
      return 0;
    }
    return static_cast<pid_t>(status.process_id);
  }
  // Nothing of the HAL runs: the service is stopped and its last process ended.
  static void ExpectNoHalRuns(pid_t last = 0) {
    EXPECT_EQ(HalServicePid(), 0) << "the HAL service still runs";
    if (last > 0) {
      EXPECT_FALSE(platform::ProcessWatch::open(static_cast<platform::ProcessId>(last))) << "HAL process " << last;
    }
  }
  void Interrupt(const struct Interruption& c);
  std::uint32_t RunAndExpectNoHalLeft(std::vector<std::string> arguments) {
    const std::uint32_t code = Run(std::move(arguments));
    ExpectNoHalRuns();
    return code;
  }
};

TEST_F(MainJobThroughHal, DuplexAndSimplexPagesEqualTheirSheets) {
  struct Case {
    const char* source;
    bool back;
  };
  for (const Case& c : {Case{"duplex", true}, Case{"simplex", false}}) {
    SCOPED_TRACE(c.source);
    Device("paper 1 2");
    const std::vector<std::uint32_t> sheets = TraySheets();
    ASSERT_EQ(sheets.size(), 2u);
    const fs::path timings = Output(std::string(c.source) + ".timings");
    ASSERT_EQ(RunAndExpectNoHalLeft({"--road", "hal", "--source", c.source, "--output", Output(c.source).string(),
                                     "--timings", timings.string()}),
              0u);
    // Every layer of the road, in the job and in the HAL service, has its time.
    std::map<std::string, double> layers = Timings(timings);
    for (const char* layer : {"oem", "adapter", "hal", "inproc", "view", "view_worker", "png", "source", "first_side"}) {
      EXPECT_GT(layers[layer], 0) << layer;
    }
    EXPECT_EQ(layers["sides"], c.back ? 4 : 2);
    ExpectHeldWithinTheBudget(layers);
    ExpectNoLayerTimesLeft();
    for (std::uint32_t page : {1u, 2u}) {
      EXPECT_EQ(Differences(Output(c.source) / PageName(page, "front"), sheets[page - 1], Side::kFront), 0u);
      if (c.back) {
        EXPECT_EQ(Differences(Output(c.source) / PageName(page, "back"), sheets[page - 1], Side::kRear), 0u);
      } else {
        EXPECT_FALSE(fs::exists(Output(c.source) / PageName(page, "back")));
      }
    }
    EXPECT_FALSE(fs::exists(Output(c.source) / PageName(3, "front")));
  }
  // The package is installed under its Windows names.
  for (const char* name : {"DUNE9XHK_0000_0.exe", "DUNE9XIP.dll", "DUNE9XK.dll"}) {
    EXPECT_TRUE(fs::exists(emulator::system_folder(root()) / name)) << name;
  }
}

// Gray and line art: one duplex sheet each, both sides the scanner's luma
// through the same tone tables, line art its luma against the middle.
TEST_F(MainJobThroughHal, GrayAndLineartPagesEqualTheirSheets) {
  struct Case {
    const char* mode;
    Expected expected;
  };
  for (const Case& c : {Case{"gray", Expected::kGray}, Case{"lineart", Expected::kLineart}}) {
    SCOPED_TRACE(c.mode);
    Device("paper 1 1");
    const std::vector<std::uint32_t> sheets = TraySheets();
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(Run({"--road", "hal", "--source", "duplex", "--mode", c.mode, "--output", Output(c.mode).string()}), 0u);
    EXPECT_EQ(Differences(Output(c.mode) / PageName(1, "front"), sheets[0], Side::kFront, c.expected), 0u);
    EXPECT_EQ(Differences(Output(c.mode) / PageName(1, "back"), sheets[0], Side::kRear, c.expected), 0u);
    EXPECT_FALSE(fs::exists(Output(c.mode) / PageName(2, "front")));
  }
}

TEST_F(MainJobThroughHal, EmptyFeederAndJamEndWithTheirCodesAndTheNextRunScans) {
  Device("tray 1 clear");
  EXPECT_EQ(RunAndExpectNoHalLeft({"--road", "hal", "--output", Output("empty").string()}), 3u);
  Device("paper 1 2");
  const std::vector<std::uint32_t> sheets = TraySheets();
  ASSERT_EQ(sheets.size(), 2u);
  Device("fault 1 jam 1000");
  EXPECT_EQ(RunAndExpectNoHalLeft({"--road", "hal", "--output", Output("jam").string()}), 4u);
  EXPECT_FALSE(fs::exists(Output("jam") / "page-001-front.png")) << "no half page is written";
  Device("cover 1 open");
  Device("cover 1 closed");
  ASSERT_EQ(RunAndExpectNoHalLeft({"--road", "hal", "--output", Output("next").string()}), 0u);
  EXPECT_EQ(Differences(Output("next") / "page-001-front.png", sheets[1], Side::kFront), 0u);
}

// Unplugged once the first page is written: the scanner is gone (5), the
// pages finished before are kept whole, and nothing waits on the dead device.
TEST_F(MainJobThroughHal, UnplugMidScanKeepsTheFinishedPages) {
  // More sheets than the progress view's queue lets the scanner run ahead,
  // fed a second apart: the road itself may take all six before the unplug
  // lands.
  Device("paper 1 6");
  Device("pace 1 60");
  const std::vector<std::uint32_t> sheets = TraySheets();
  ASSERT_EQ(sheets.size(), 6u);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  platform::UniqueFd read_end(pipe_fds[0]);
  platform::SpawnOptions options;
  options.program = DUNE9X_SCAN_PATH;
  options.arguments = {DUNE9X_SCAN_PATH, "--road", "hal", "--output", Output("unplug").string()};
  options.stderr_fd = pipe_fds[1];
  platform::SpawnResult run = platform::Process::spawn(options);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(run.process) << run.detail;
  std::string said;
  char buffer[4096];
  for (ssize_t got; said.find("page-001-front.png") == std::string::npos &&
                    (got = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ASSERT_NE(said.find("page-001-front.png"), std::string::npos) << said;
  Device("detach 1");
  for (ssize_t got; (got = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ASSERT_EQ(run.process->wait(platform::kInfinite), platform::WaitResult::Signaled);
  EXPECT_EQ(run.process->exit_code(), 5u) << said;
  EXPECT_NE(said.find("unplugged"), std::string::npos) << said;
  ExpectNoHalRuns();
  std::uint32_t kept = 0;
  while (fs::exists(Output("unplug") / PageName(kept + 1, "front"))) ++kept;
  EXPECT_GE(kept, 1u);
  EXPECT_LT(kept, 6u) << "the unplug ended the scan";
  for (std::uint32_t page = 1; page <= kept; ++page) {
    EXPECT_EQ(Differences(Output("unplug") / PageName(page, "front"), sheets[page - 1], Side::kFront), 0u);
  }
  Device("attach 1");
}

// Signals mid-scan, to the HAL service, the job or both, one after the other.
struct Interruption {
  const char* name;
  int to_hal;                          // 0: none
  int to_job;                          // 0: none
  std::optional<std::uint32_t> exit_code;  // none: the job is killed
  std::vector<std::string> says;       // one of them in the job's last line
};

constexpr int kHalCallBoundMs = 20000;

// Each interruption comes once the first page side is written; then a next
// run scans the sheets left, and after it nothing of the HAL runs.
void MainJobThroughHal::Interrupt(const Interruption& c) {
  SCOPED_TRACE(c.name);
  Device("paper 1 4");
  const std::vector<std::uint32_t> sheets = TraySheets();
  ASSERT_EQ(sheets.size(), 4u);
  Device("pace 1 30");  // two seconds a sheet until the first pick
  const fs::path output = Output(std::string("interrupted-") + std::to_string(c.to_hal) + "-" + std::to_string(c.to_job));
  pid_t hal = 0;
  {
    // Calls and controls give up soon enough for a test, yet a loaded
    // machine's calls and starts under the sanitizers stay well inside them.
    // A HAL call's own bound, the device's time-out, stays above a page read
    // at the slow pace below (ten seconds) and well under the general one.
    FrontEnd job({"--road", "hal", "--source", "duplex", "--output", output.string()},
                 {{"DUNE9X_COM_CALL_TIMEOUT_MS", "120000"},
                  {"DUNE9X_HAL_CALL_TIMEOUT_MS", std::to_string(kHalCallBoundMs)},
                  {"DUNE9X_SERVICE_CONTROL_TIMEOUT_MS", "15000"}});
    // Ten seconds a sheet from the first pick on: the written pages may lag
    // sheets behind the scan (a loaded machine, the sanitizers), and the
    // signals still come with sheets in the tray.
    const auto started = std::chrono::steady_clock::now();
    while (TraySheets().size() == sheets.size()) {
      ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120)) << "no sheet is picked: "
                                                                                       << job.Text();
    }
    Device("pace 1 6");
    ASSERT_TRUE(job.WaitForLine("page 1 front:", std::chrono::seconds(120))) << job.Text();
    hal = HalServicePid();
    ASSERT_GT(hal, 0);
    const auto signalled = std::chrono::steady_clock::now();
    if (c.to_hal != 0) {
      ASSERT_EQ(::kill(hal, c.to_hal), 0);
    }
    if (c.to_job != 0) {
      ASSERT_EQ(::kill(job.pid(), c.to_job), 0);
    }
    const std::optional<std::uint32_t> code = job.WaitForExit(std::chrono::seconds(180));
    ASSERT_TRUE(code) << "the job hangs: " << job.Text();
    // Against a stopped HAL, an end sooner than the call time-out tells that
    // something else ended it.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    if (c.exit_code) {
      EXPECT_EQ(*code, *c.exit_code) << job.Text();
      if (c.to_hal == SIGSTOP && c.to_job == 0) {
        // The HAL call's bound ended it, not the general call time-out nor
        // the service control's wait for a HAL that cannot stop.
        EXPECT_LT(took, std::chrono::milliseconds(kHalCallBoundMs + 15000)) << job.Text();
      }
      const std::string last = job.LastLine();
      EXPECT_TRUE(std::any_of(c.says.begin(), c.says.end(),
                              [&](const std::string& text) { return last.find(text) != std::string::npos; }))
          << "the job ended " << took.count() << " ms after the signal:\n"
          << job.Text();
      ExpectNoHalRuns(hal);
    } else {
      EXPECT_EQ(HalServicePid(), hal) << "a killed job's HAL stays until the next run";
    }
  }
  EXPECT_EQ(Differences(output / PageName(1, "front"), sheets[0], Side::kFront), 0u);
  Device("pace 1 0");
  const std::vector<std::uint32_t> left = TraySheets();
  ASSERT_FALSE(left.empty());
  const fs::path next = output.string() + "-next";
  ASSERT_EQ(Run({"--road", "hal", "--output", next.string()}), 0u);
  ExpectNoHalRuns(hal);
  EXPECT_EQ(Differences(next / PageName(1, "front"), left[0], Side::kFront), 0u);
  EXPECT_FALSE(fs::exists(next / PageName(static_cast<std::uint32_t>(left.size()) + 1, "front")));
  Device("tray 1 clear");
}

// The HAL service stopped (SIGSTOP) or killed: the job ends as a scanner
// gone with the pages finished before kept whole, and ends a stopped HAL.
TEST_F(MainJobThroughHal, AStoppedOrKilledHalEndsTheJobAsAScannerGone) {
  for (const Interruption& c : {
           Interruption{"HAL stopped", SIGSTOP, 0, 5, {"the scanner is not answering"}},
           Interruption{"HAL killed", SIGKILL, 0, 5, {"the HAL process ended"}},
       }) {
    Interrupt(c);
  }
}

// Ctrl-C ends the job and its HAL, also while the HAL does not answer; the
// main job killed outright leaves its HAL behind, which the next run ends.
TEST_F(MainJobThroughHal, AnInterruptedJobEndsItsHalAndAKilledOneLeavesItToTheNextRun) {
  for (const Interruption& c : {
           // The stop has a grace of a few seconds for the sheet in the
           // scanner, the pages in the view and the HAL service's stop; a
           // loaded machine may use it up, and then the job gives up on the
           // scan and ends the HAL itself: the same exit, a line of its own.
           Interruption{"job interrupted", 0, SIGINT, 6,
                        {"dune9x-scan: interrupted by SIGINT", "dune9x-scan: interrupted, and the scanner did not stop in time"}},
           // Whether the stop came within a call to the HAL or not, the job ends.
           Interruption{"job interrupted while the HAL is stopped", SIGSTOP, SIGINT, 6, {"dune9x-scan: interrupted"}},
           Interruption{"job killed", 0, SIGKILL, std::nullopt, {}},
       }) {
    Interrupt(c);
  }
}

}  // namespace
