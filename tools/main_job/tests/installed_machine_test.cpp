// The front end on a machine with the driver package, installed by its
// installer: listing and scanning along every road it allows leave the
// installed files and registrations exactly as the package left them, the
// road that installs from the build is refused, every road's --timings
// fills the layers it passes through (the encoders within their memory
// budget), and the uninstall leaves nothing of the package behind.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/host/host_client.h"
#include "platform/process/pidfd.h"
#include "platform/process/unique_fd.h"
#include "platform/registry/registry_key.h"
#include "platform/service/event_log.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/tests/encoder_budget.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/own_shared_memory.h"
#include "tools/main_job/tests/stop_moments.h"
#include "tools/package_maker/tests/run_to_end.h"
#include "tools/system_programs/machine_setup.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

constexpr const char* kHalService = "DUNE9XHK_0000_0";
constexpr const char* kMonitorService = "DUNE9XMonitor";
// The device monitor's own state, which its service rewrites on each of its
// passes whoever runs: not what the package installed.
const char* const kMonitorState[] = {"HKLM\\SOFTWARE\\Kestrelon\\DUNE9X\\ReplaceMode",
                                     "HKLM\\SOFTWARE\\Kestrelon\\DUNE9X\\DeviceID",
                                     "HKLM\\SOFTWARE\\Kestrelon\\DUNE9X\\ImagingDeviceID"};

void ReadKey(const RegistryKey& key, const std::string& path, std::map<std::string, std::string>& out) {
  out[path] = "";
  RegistryValue value;
  for (std::uint32_t i = 0; key.enum_value(i, value) == kErrorSuccess; ++i) {
    out[path + "\\" + value.name] = std::to_string(value.type) + ":" + std::string(value.data.begin(), value.data.end());
  }
  std::string name;
  for (std::uint32_t i = 0; key.enum_key(i, name) == kErrorSuccess; ++i) {
    RegistryKey child;
    if (key.open(name, kKeyRead | kKeyWow64_64Key, child) == kErrorSuccess) ReadKey(child, path + "\\" + name, out);
  }
}

// The machine as a program may change it: each file of the drive (but the
// logs) by its content, and the registry.
struct Snapshot {
  std::map<std::string, std::size_t> files;
  std::map<std::string, std::string> registry;
};

// The entries of `after` that differ from `before`, as "+ name" and "- name".
template <typename Map>
std::vector<std::string> Changes(const Map& before, const Map& after) {
  std::vector<std::string> changes;
  for (const auto& [name, value] : after) {
    auto it = before.find(name);
    if (it == before.end() || it->second != value) changes.push_back("+ " + name);
  }
  for (const auto& [name, value] : before) {
    if (!after.count(name)) changes.push_back("- " + name);
  }
  return changes;
}

class InstalledMachine : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    system_programs::SetUpMachine(root());
    bus_ = std::make_unique<emulator::HostClient>(root().run_dir(), emulator::default_host_program());
    Bus("detach 1");
    ASSERT_EQ(Run({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "install"}, "install"), 0u);
    if (attach_at_set_up_) Bus("attach 1");
  }
  void TearDown() override {
    ServiceStatus status;
    stop_service_and_wait(kHalService, 20000, status);
  }

  std::string Bus(const std::string& command) {
    std::string reply;
    EXPECT_TRUE(bus_->control(command, reply).ok) << command << ": " << reply;
    return reply;
  }
  std::uint32_t Run(const std::vector<std::string>& arguments, const std::string& name, std::uint32_t expected = 0) {
    return package_maker::testing::RunToEnd(arguments, Report(name), expected);
  }
  std::uint32_t Scan(std::vector<std::string> arguments, const std::string& name, std::uint32_t expected = 0,
                     const std::vector<EnvironmentChange>& environment = {}) {
    arguments.insert(arguments.begin(), SCAN_PROGRAM);
    return package_maker::testing::RunToEnd(arguments, Report(name), expected, environment);
  }
  // The "page N side: WxH ..." lines a run wrote, without their paths, in
  // order (the sides are written by several threads).
  static std::vector<std::string> SideLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while ((from = text.find("page ", from)) != std::string::npos) {
      const std::size_t end = text.find(" -> ", from);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(from, end - from));
      from = end;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  fs::path Report(const std::string& name) const { return root().directory() / (name + ".txt"); }
  static std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::map<std::string, double> Timings(const fs::path& path) {
    std::map<std::string, double> lines;
    std::ifstream in(path);
    std::string name;
    for (double value = 0; in >> name >> value;) lines[name] = value;
    return lines;
  }

  Snapshot Take() const {
    Snapshot snapshot;
    const fs::path drive = root().drive_c();
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), drive).string();
      if (relative == "Log") {
        it.disable_recursion_pending();
        continue;
      }
      snapshot.files[relative] = it->is_regular_file() ? std::hash<std::string>()(Text(it->path())) : 0;
    }
    for (RootKey hive : {RootKey::LocalMachine, RootKey::Users}) {
      ReadKey(RegistryKey::predefined(hive), hive == RootKey::LocalMachine ? "HKLM" : "HKU", snapshot.registry);
    }
    for (const char* value : kMonitorState) snapshot.registry.erase(value);
    return snapshot;
  }
  static std::uint32_t HalProcess() { return ServiceProcess(kHalService); }
  static std::uint32_t ServiceProcess(const char* name) {
    ServiceStatus status;
    if (query_service_status(name, status) != kErrorSuccess || status.current_state != kServiceRunning) return 0;
    return status.process_id;
  }

  std::unique_ptr<emulator::HostClient> bus_;
  // False: the scanner stays detached after the install, for the test to plug in.
  bool attach_at_set_up_ = true;
};

TEST_F(InstalledMachine, EveryRoadLeavesThePackageAsInstalledAndTimesItsLayers) {
  // The installed road waits for the device's installation to finish.
  Bus("paper 1 2");
  ASSERT_EQ(Scan({"--road", "installed", "--output", (root().directory() / "first").string()}, "first"), 0u);
  const Snapshot installed = Take();
  const std::uint32_t hal = HalProcess();
  ASSERT_NE(hal, 0u);

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<const char*> layers;  // each timed above zero
  };
  const Case cases[] = {
      {"list", {"--list"}, {}},
      {"adapter", {"--road", "adapter"}, {"oem", "adapter", "png"}},
      {"installed", {"--road", "installed"}, {"oem", "adapter", "hal", "inproc", "view", "view_worker", "png"}},
      {"installed duplex", {"--road", "installed", "--source", "duplex"},
       {"oem", "adapter", "hal", "inproc", "view", "view_worker", "png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bus("paper 1 2");
    std::vector<std::string> arguments = c.arguments;
    const fs::path timings = root().directory() / (std::string(c.name) + ".timings");
    if (!c.layers.empty()) {
      arguments.insert(arguments.end(), {"--output", (root().directory() / c.name).string(), "--timings",
                                         timings.string()});
    }
    ASSERT_EQ(Scan(arguments, c.name), 0u);
    const Snapshot after = Take();
    EXPECT_EQ(Changes(installed.files, after.files), std::vector<std::string>{});
    EXPECT_EQ(Changes(installed.registry, after.registry), std::vector<std::string>{});
    EXPECT_EQ(HalProcess(), hal) << "the package's HAL service was stopped or started again";
    if (c.layers.empty()) {
      EXPECT_NE(Text(Report(c.name)).find("Scanners: 1"), std::string::npos) << Text(Report(c.name));
      continue;
    }
    EXPECT_TRUE(fs::exists(root().directory() / c.name / "page-002-front.png"));
    const std::map<std::string, double> layers = Timings(timings);
    for (const char* layer : c.layers) EXPECT_GT(layers.count(layer) ? layers.at(layer) : 0.0, 0.0) << layer;
    EXPECT_GE(layers.count("png_threads") ? layers.at("png_threads") : 0.0, 1.0);
    mainjob::testing::ExpectHeldWithinTheBudget(layers);
    EXPECT_NE(Text(timings).find("# sums over threads: png"), std::string::npos) << Text(timings);
  }

  // The road that installs from the build is refused, and says how to run it.
  Bus("paper 1 2");
  EXPECT_EQ(Scan({"--road", "hal", "--output", (root().directory() / "hal").string()}, "hal", 1), 1u);
  const std::string refusal = Text(Report("hal"));
  EXPECT_NE(refusal.find("--road installed"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("DUNE9X_ROOT="), std::string::npos) << refusal;
  EXPECT_FALSE(fs::exists(root().directory() / "hal" / "page-001-front.png"));
  const Snapshot after = Take();
  EXPECT_EQ(Changes(installed.files, after.files), std::vector<std::string>{});
  EXPECT_EQ(Changes(installed.registry, after.registry), std::vector<std::string>{});
  EXPECT_EQ(HalProcess(), hal);

  // The uninstall takes every module the package placed.
  Bus("detach 1");
  ASSERT_EQ(Run({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "uninstall"}, "uninstall"), 0u);
  for (const auto& [file, hash] : Take().files) {
    const std::string name = fs::path(file).filename().string();
    for (const char* module : {"DUNE9X.DLL", "DUNE9XK.dll", "DUNE9XIP.dll", "DUNE9XHK"}) {
      EXPECT_NE(name.rfind(module, 0), 0u) << file << " stays after the uninstall";
    }
  }
}

// Ctrl-C before the first sheet is picked feeds none on the package's road,
// whatever the job is doing then: each command it sends the scanner before
// the pick (finding the scanner, the settings, the view, the payloads, all
// through the resident HAL), and the read after the lamp's warm-up. The next
// job scans every sheet.
TEST_F(InstalledMachine, CtrlCBeforeTheFirstPickFeedsNoSheet) {
  // The device's installation is over before the first moment.
  Bus("paper 1 1");
  ASSERT_EQ(Scan({"--road", "installed", "--output", (root().directory() / "first").string()}, "first"), 0u);
  const mainjob::testing::DeviceControl bus = [this](const std::string& command) { return Bus(command); };
  const auto tray = [&bus] {
    std::vector<std::uint32_t> sheets;
    std::istringstream lines(bus("tray 1"));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("synthetic-", 0) == 0) sheets.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(10))));
    }
    return sheets;
  };
  mainjob::testing::StopRoad road;
  road.start = [](const fs::path& folder) {
    return std::make_unique<mainjob::testing::FrontEnd>(std::vector<std::string>{
        "--road", "installed", "--source", "duplex", "--resolution", "100", "--output", folder.string()});
  };
  road.folder = [this](std::size_t job) { return root().directory() / ("stopped-" + std::to_string(job)); };
  road.sheets = tray;
  road.may_die_at_start = true;
  road.expect_fed = [&tray](const fs::path& folder, const std::vector<std::uint32_t>& sheets) {
    return mainjob::testing::FedSheetsWithBothSides(tray(), sheets, folder);
  };
  mainjob::testing::ExpectCtrlCAtEachStepBeforeThePickFeedsNone(bus, road, 0);
  SCOPED_TRACE("Ctrl-C once the lamp is warm");
  mainjob::testing::ExpectCtrlCAfterTheLampsWarmUpFeedsNone(
      {"--road", "installed", "--source", "duplex", "--resolution", "100", "--output",
       (root().directory() / "stopped-lamp").string()},
      bus, {});
}

// The package's road as the other programs on it: a HAL service stopped by
// hand is started through activation; with the device monitor stopped, a
// newly attached scanner has no installation, and the job says at once that
// the monitor does not run. Neither waits for the device installation.
TEST_F(InstalledMachine, TheInstalledRoadStartsAStoppedHalAndNamesAStoppedMonitor) {
  Bus("paper 1 1");
  ASSERT_EQ(Scan({"--road", "installed", "--output", (root().directory() / "first").string()}, "first"), 0u);
  ServiceStatus status;
  ASSERT_EQ(stop_service_and_wait(kHalService, 20000, status), kErrorSuccess);
  ASSERT_EQ(HalProcess(), 0u);
  Bus("paper 1 2");
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Scan({"--road", "installed", "--output", (root().directory() / "restarted").string()}, "restarted"), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << Text(Report("restarted"));
  EXPECT_NE(HalProcess(), 0u);
  EXPECT_TRUE(fs::exists(root().directory() / "restarted" / "page-002-front.png"));

  ASSERT_EQ(stop_service_and_wait("DUNE9XMonitor", 20000, status), kErrorSuccess);
  Bus("add 0xE7A2 0x04DD D9XEMU00002");
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(Scan({"--road", "installed", "--scanner", "D9XEMU00002", "--output",
                  (root().directory() / "unmonitored").string()},
                 "unmonitored", 1),
            1u)
      << Text(Report("unmonitored"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << Text(Report("unmonitored"));
  const std::string said = Text(Report("unmonitored"));
  EXPECT_NE(said.find("DUNE9XMonitor"), std::string::npos) << said;
  EXPECT_NE(said.find("does not run"), std::string::npos) << said;
  EXPECT_EQ(said.find("install the package"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(root().directory() / "unmonitored")) << "a job that scanned nothing leaves no folder";
}

// The HAL call bound the slow scan runs with, and a pace that makes a sheet
// take three of them.
constexpr int kHalCallBoundMs = 4000;
constexpr const char* kSlowPagesPerMinute = "5";

TEST_F(InstalledMachine, ASlowScannerKeepsEverySideAndAStalledOneEndsTheInstalledRoad) {
  const std::vector<std::string> duplex = {"--road", "installed", "--source", "duplex", "--output"};
  auto arguments = [&](const std::string& name) {
    std::vector<std::string> a = duplex;
    a.push_back((root().directory() / name).string());
    return a;
  };
  // Every side of two sheets at full speed, then paced.
  Bus("paper 1 2");
  ASSERT_EQ(Scan(arguments("fast"), "fast"), 0u);
  Bus("paper 1 2");
  Bus(std::string("pace 1 ") + kSlowPagesPerMinute);
  ASSERT_EQ(Scan(arguments("slow"), "slow", 0, {{"DUNE9X_HAL_CALL_TIMEOUT_MS", std::to_string(kHalCallBoundMs)}}),
            0u);
  const std::vector<std::string> fast = SideLines(Text(Report("fast")));
  ASSERT_EQ(fast.size(), 4u) << Text(Report("fast"));
  EXPECT_EQ(SideLines(Text(Report("slow"))), fast);
  for (const char* side : {"page-001-front.png", "page-001-back.png", "page-002-front.png", "page-002-back.png"}) {
    EXPECT_TRUE(fs::exists(root().directory() / "slow" / side)) << side;
  }

  // The device stops answering once the first side is written.
  Bus("paper 1 4");
  Bus("pace 1 30");
  {
    mainjob::testing::FrontEnd job(arguments("stalled"));
    mainjob::testing::ExpectAStallEndsTheJob(job, [this](const std::string& command) { return Bus(command); });
  }
  EXPECT_TRUE(fs::exists(root().directory() / "stalled" / "page-001-front.png"));
  // Once it answers again, the next run scans the sheets left.
  Bus("clear-faults");
  Bus("expire 1");
  Bus("pace 1 0");
  std::size_t left = 0;
  {
    std::istringstream tray(Bus("tray 1"));
    for (std::string line; std::getline(tray, line);) left += line.rfind("synthetic-", 0) == 0 ? 1 : 0;
  }
  ASSERT_GT(left, 0u);
  ASSERT_EQ(Scan(arguments("next"), "next"), 0u);
  EXPECT_EQ(SideLines(Text(Report("next"))).size(), 2 * left) << Text(Report("next"));
}

// A scanner that stalls mid-batch and then answers again is served by the
// installed HAL service, which runs on through it: the stalled job ends after
// one device time-out, and every job after it scans, with no replug. The
// device answers again with its hung calls ended, with them run out on their
// own, or with a call the stall left hanging in the service still hung (the
// next job asks the device afresh, briefly, and does not wait for it). A
// device still stalled fails the next job after one time-out of its own.
TEST_F(InstalledMachine, AScannerThatStalledAndAnswersAgainServesTheNextJobsWithoutAReplug) {
  auto arguments = [&](const std::string& name) {
    return std::vector<std::string>{"--road", "installed", "--source", "duplex", "--output",
                                    (root().directory() / name).string()};
  };
  // A line of the device's state.
  auto state = [&](const std::string& field) {
    std::istringstream lines(Bus("state 1"));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(field + "=", 0) == 0) return line.substr(field.size() + 1);
    }
    return std::string();
  };
  Bus("paper 1 1");
  ASSERT_EQ(Scan(arguments("first"), "first"), 0u);
  const std::string generation = state("generation");
  enum class Hung { kEnded, kRunOut, kStillHanging, kStillStalled };
  struct Case {
    const char* name;
    mainjob::testing::Stall how;
    Hung hung;
  };
  const Case cases[] = {{"every call, answering at once", mainjob::testing::Stall::kEveryCall, Hung::kEnded},
                        {"every call, hung calls run out", mainjob::testing::Stall::kEveryCall, Hung::kRunOut},
                        {"from the check, answering at once", mainjob::testing::Stall::kFromTheCheck, Hung::kEnded},
                        {"every call, a hung call still hanging", mainjob::testing::Stall::kEveryCall,
                         Hung::kStillHanging},
                        {"every call, still stalled", mainjob::testing::Stall::kEveryCall, Hung::kStillStalled}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stalled = "stalled-" + std::to_string(&c - cases);
    Bus("paper 1 4");
    Bus("pace 1 30");
    {
      mainjob::testing::FrontEnd job(arguments(stalled));
      mainjob::testing::ExpectAStallEndsTheJob(job, [this](const std::string& command) { return Bus(command); },
                                               c.how);
    }
    if (c.hung == Hung::kStillStalled) {
      // The next job fails as the stalled one did, after one call of its
      // own ran into the device's time-out (the service's asks meanwhile
      // are its own), and the service serves the jobs after it once the
      // device answers.
      Bus("paper 1 1");
      mainjob::testing::ExpectTheNextJobEndsWhileTheDeviceStalls(
          arguments(stalled + "-refused"), [this](const std::string& command) { return Bus(command); });
    }
    if (c.hung == Hung::kStillHanging) {
      // A call of the service's own hangs afresh while the device still
      // stalls, so it is still hung, a whole device time-out ahead of it,
      // as the device answers again (one the stall left may be running out).
      const std::string hung = state("hung_calls");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
      while (state("hung_calls") == hung) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no call of the service hangs";
      }
    }
    // The device answers again.
    Bus("clear-faults");
    Bus("pace 1 0");
    if (c.hung == Hung::kEnded || c.hung == Hung::kStillStalled) {
      Bus("expire 1");
    } else if (c.hung == Hung::kRunOut) {
      // Each hung call ends by the device's own time-out.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
      while (state("blocked_calls") != "0") ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a call stays hung";
    } else {
      ASSERT_NE(state("blocked_calls"), "0") << "no call the stall left is hung";
    }
    for (const char* next : {"next", "after"}) {
      SCOPED_TRACE(next);
      Bus("paper 1 1");
      const std::string name = stalled + "-" + next;
      Scan(arguments(name), name);
      EXPECT_EQ(SideLines(Text(Report(name))).size(), 2u) << Text(Report(name));
      EXPECT_TRUE(fs::exists(root().directory() / name / "page-001-back.png")) << Text(Report(name));
    }
    // What the stall left hanging ends before the next case stalls the device.
    Bus("expire 1");
  }
  // No replug came in between.
  EXPECT_EQ(state("generation"), generation);
}

// The installed machine in a /dev/shm of the test's own (a small tmpfs in a
// mount namespace of its own, which every program the machine starts shares).
class InstalledMachineOwnSharedMemory : public mainjob::testing::InOwnSharedMemory<InstalledMachine> {
 protected:
  // Fills /dev/shm: every byte of its room, or every file it may hold.
  // The front end's own last line in a run's report.
  static std::string LastLine(const std::string& text) {
    const std::size_t at = text.rfind("dune9x-scan: ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  }
};

// With the HAL service running, a /dev/shm with no room left (space, or
// files) and a damaged object lock stop the job before a sheet is fed, with
// the cause on the last line and the machine's own exit status, never a
// busy scanner or a refusal of the settings; put right, the next job scans.
TEST_F(InstalledMachineOwnSharedMemory, AFullSharedMemoryOrADamagedObjectLockIsNamedOnTheLastLine) {
  auto arguments = [&](const std::string& name) {
    return std::vector<std::string>{"--road", "installed", "--source", "duplex", "--output",
                                    (root().directory() / name).string()};
  };
  Bus("paper 1 1");
  ASSERT_EQ(Scan(arguments("first"), "first"), 0u);
  ASSERT_NE(HalProcess(), 0u);
  const fs::path lock = root().run_dir() / "kobjects.lock";
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::function<void()> repair;
    std::string said;
  };
  const Case cases[] = {
      {"no space", [] { mainjob::testing::FillOwnSharedMemory(false); },
       [] { mainjob::testing::EmptyOwnSharedMemory(); }, "no room in /dev/shm"},
      {"no files", [] { mainjob::testing::FillOwnSharedMemory(true); },
       [] { mainjob::testing::EmptyOwnSharedMemory(); }, "no room in /dev/shm"},
      {"lock folder",
       [&] {
         fs::remove(lock);
         ASSERT_TRUE(fs::create_directory(lock));
       },
       [&] { ASSERT_TRUE(fs::remove(lock)); }, lock.string() + " cannot be used: it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bus("paper 1 2");
    const std::string tray = Bus("tray 1");
    c.damage();
    const std::string name = std::string("refused-") + c.name;
    Scan(arguments(name), name, 7);
    const std::string last = LastLine(Text(Report(name)));
    EXPECT_NE(last.find(c.said), std::string::npos) << Text(Report(name));
    EXPECT_EQ(last.find("busy"), std::string::npos) << Text(Report(name));
    EXPECT_EQ(Bus("tray 1"), tray) << "a sheet was fed";
    c.repair();
    const std::string next = std::string("next-") + c.name;
    ASSERT_EQ(Scan(arguments(next), next), 0u);
    EXPECT_EQ(SideLines(Text(Report(next))).size(), 4u) << Text(Report(next));
  }
}

// How the HAL service came to start while /dev/shm had no room left.
struct FullStart {
  const char* name;
  bool by_monitor;  // the monitor, at the scanner's first plug; else the service manager, as at the machine's start
  bool files;       // no file left; else no space
};

class HalStartedInAFullSharedMemory : public InstalledMachineOwnSharedMemory,
                                      public ::testing::WithParamInterface<FullStart> {
 protected:
  HalStartedInAFullSharedMemory() { attach_at_set_up_ = !GetParam().by_monitor; }

  std::vector<std::string> Arguments(const std::string& name) const {
    return {"--road", "installed", "--source", "duplex", "--output", (root().directory() / name).string()};
  }
  // What the HAL service wrote to the machine's event log, an entry a line.
  std::string HalSaid() const {
    std::string said;
    std::istringstream log(Text(event_log_path(root())));
    const std::string source = std::string("\t") + kHalService + "\t";
    for (std::string line; std::getline(log, line);) {
      const std::size_t at = line.find(source);
      if (at != std::string::npos) said += line.substr(at + source.size()) + "\n";
    }
    return said;
  }
  static constexpr std::chrono::seconds kJobLimit{120};
};

// The HAL service started while /dev/shm had no room (its space, or its
// files), by the monitor as the scanner is plugged in or by the service
// manager: it runs, says in the event log that /dev/shm has no room, never
// that the scanner is busy; a job while it is still full (the front end's,
// the button application's) feeds no sheet and names the cause with the
// machine's own exit status; once there is room, with no restart, a press
// of the scanner's button (the first job, its HAL's poll the first to open
// the scanner) and the front end each scan every sheet.
TEST_P(HalStartedInAFullSharedMemory, SaysSoAndServesEveryJobOnceThereIsRoom) {
  const FullStart& start = GetParam();
  if (!start.by_monitor) {
    // The device's installation started the service: stopped, as before the machine's start.
    Bus("paper 1 1");
    ASSERT_EQ(Scan(Arguments("first"), "first"), 0u);
    ServiceStatus status;
    ASSERT_EQ(stop_service_and_wait(kHalService, 20000, status), kErrorSuccess);
  }
  Bus("paper 1 2");
  const std::string tray = Bus("tray 1");
  mainjob::testing::FillOwnSharedMemory(start.files);
  if (start.by_monitor) {
    Bus("attach 1");
  } else {
    ASSERT_EQ(start_service(kHalService), kErrorSuccess);
  }
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(kHalService, kServiceRunning, 60000, status), kErrorSuccess);
  const std::string said = HalSaid();
  EXPECT_NE(said.find("no room in /dev/shm"), std::string::npos) << said;
  EXPECT_EQ(said.find("busy"), std::string::npos) << said;

  Scan(Arguments("refused"), "refused", 7);
  const std::string last = LastLine(Text(Report("refused")));
  EXPECT_NE(last.find("no room in /dev/shm"), std::string::npos) << Text(Report("refused"));
  EXPECT_EQ(last.find("busy"), std::string::npos) << Text(Report("refused"));
  {
    mainjob::testing::FrontEnd batch({(root().directory() / "button-refused").string()}, {}, DUNE9X_BUTTON_APP_PATH);
    EXPECT_EQ(batch.WaitForExit(kJobLimit), std::optional<std::uint32_t>(7u)) << batch.Text();
    EXPECT_NE(batch.LastLine().find("no room in /dev/shm"), std::string::npos) << batch.Text();
    EXPECT_EQ(batch.LastLine().find("busy"), std::string::npos) << batch.Text();
  }
  EXPECT_EQ(Bus("tray 1"), tray) << "a sheet was fed";

  // Room made: with no other job first, a press of the scanner's button
  // scans every sheet, then so does the front end.
  mainjob::testing::EmptyOwnSharedMemory();
  const fs::path pressed = root().directory() / "pressed";
  {
    mainjob::testing::FrontEnd app({pressed.string(), "--wait", "1"}, {}, DUNE9X_BUTTON_APP_PATH);
    ASSERT_TRUE(app.WaitForLine("waiting for the button", kJobLimit)) << app.Text();
    Bus("button 1 0");
    EXPECT_EQ(app.WaitForExit(kJobLimit), std::optional<std::uint32_t>(0u)) << app.Text();
    for (const char* side : {"page-001-front.png", "page-001-back.png", "page-002-front.png", "page-002-back.png"}) {
      EXPECT_TRUE(fs::exists(pressed / "press-001" / side)) << side << "\n" << app.Text();
    }
    EXPECT_FALSE(fs::exists(pressed / "press-001" / "page-003-front.png")) << app.Text();
  }
  EXPECT_NE(HalSaid().find("device-on event is made"), std::string::npos) << HalSaid();
  Bus("paper 1 2");
  ASSERT_EQ(Scan(Arguments("next"), "next"), 0u);
  EXPECT_EQ(SideLines(Text(Report("next"))).size(), 4u) << Text(Report("next"));
}

INSTANTIATE_TEST_SUITE_P(Starts, HalStartedInAFullSharedMemory,
                         ::testing::Values(FullStart{"MonitorNoSpace", true, false},
                                           FullStart{"MonitorNoFiles", true, true},
                                           FullStart{"ServiceManagerNoSpace", false, false},
                                           FullStart{"ServiceManagerNoFiles", false, true}),
                         [](const ::testing::TestParamInfo<FullStart>& info) { return info.param.name; });

// The installed machine's services end with their machine root: the device
// monitor, and the HAL service the scan started (the monitor would start
// it again if it stayed).
TEST_F(InstalledMachine, RemovingTheMachineRootEndsItsServices) {
  Bus("paper 1 1");
  ASSERT_EQ(Scan({"--road", "installed", "--output", (root().directory() / "out").string()}, "scan"), 0u);
  std::vector<std::pair<std::string, UniqueFd>> services;
  for (const char* name : {kMonitorService, kHalService}) {
    const std::uint32_t process = ServiceProcess(name);
    ASSERT_NE(process, 0u) << name << " does not run";
    services.emplace_back(name, UniqueFd(open_pidfd(static_cast<pid_t>(process))));
    ASSERT_TRUE(services.back().second.valid()) << name;
  }
  // The services may still write a last record as they see the root go: a
  // folder emptied meanwhile is removed again, as a user's rm -rf would be.
  std::error_code removing;
  for (int attempt = 0; attempt < 100 && fs::exists(root().directory()); ++attempt) {
    fs::remove_all(root().directory(), removing);
  }
  if (fs::exists(root().directory())) {
    std::string left = removing.message() + ":";
    for (const auto& entry : fs::recursive_directory_iterator(root().directory(), removing)) {
      left += " " + entry.path().string();
    }
    FAIL() << "the root stays: " << left;
  }
  for (const auto& [name, process] : services) {
    pollfd ended{process.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 60000), 1) << name << " outlived its machine root";
  }
  EXPECT_FALSE(fs::exists(root().directory())) << "a service made its removed root again";
}

}  // namespace
