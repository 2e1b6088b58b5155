// The package's script as a user runs it (scripts/package.sh on a machine
// root of its own): the product's registration says whether it is
// installed, also with its kept package lost; an uninstall succeeds on a
// disk full to its last byte; an uninstall with the
// model INF damaged still takes every user's button-application entries;
// Ctrl+C during the driver installer tool is told as such; a file in use
// that an uninstall leaves for the next start is named; `status` builds
// nothing.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_handle.h"
#include "platform/files/path_mapping.h"
#include "platform/files/pending_file_operations.h"
#include "platform/process/process.h"
#include "platform/process/unique_fd.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/package_maker/tests/run_to_end.h"
#include "tools/package_maker/tests/small_disk.h"

namespace package_maker {
namespace {

namespace fs = std::filesystem;
using namespace platform;

constexpr const char* kKeptPackage = "C:\\Windows\\Installer\\{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}.msi";
constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}";
constexpr const char* kModelInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";
constexpr const char* kButtonAppEntry = "\\Software\\Kestrelon\\Jumplink 4.0\\Kestrelon Duneskipper 9X";
constexpr const char* kUsers[] = {"S-1-5-21-1000", "S-1-5-21-1001"};

std::string Text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed.substr(trimmed.find_last_of('\n') + 1);
}

class PackageScript : public platform::testing::MachineRootTest {
 protected:
  void TearDown() override {
    for (const char* service : {"DUNE9XMonitor", "DUNE9XHK_0000_0"}) {
      ServiceStatus status;
      stop_service_and_wait(service, 20000, status);
    }
    if (mounted_) ::umount2(root().directory().c_str(), MNT_DETACH);
  }

  // package.sh `verb` on this machine root with the build's package; its
  // console (standard output and error) is kept in `<verb><n>.txt`.
  std::uint32_t Script(const std::string& verb, std::uint32_t expected = 0) {
    last_report_ = root().directory().parent_path() / (root().directory().filename().string() + "-" + verb +
                                                       std::to_string(++runs_) + ".txt");
    return testing::RunToEnd({"/bin/bash", PACKAGE_SCRIPT, verb}, last_report_, expected,
                             {{"DUNE9X_ROOT", root().directory().string()},
                              {"DUNE9X_PACKAGE_NO_BUILD", "1"},
                              {"DUNE9X_BUILD_DIR", BUILD_DIR}});
  }
  std::string Console() const { return Text(last_report_); }
  std::string Status() {
    EXPECT_EQ(Script("status"), 0u);
    return LastLine(Console());
  }

  static bool Registered() {
    RegistryKey key;
    return RegistryKey::predefined(RootKey::LocalMachine).open(kUninstallKey, kKeyRead | kKeyWow64_32Key, key) ==
           kErrorSuccess;
  }
  static bool ServiceInstalled(const char* name) {
    ServiceStatus status;
    return query_service_status(name, status) == kErrorSuccess;
  }

  // This test's own mount namespace, with the machine root on a small file
  // system of `bytes` holding what the root held.
  ::testing::AssertionResult RootOnSmallDisk(std::uintmax_t bytes) {
    const ::testing::AssertionResult mounted = testing::MountSmallDisk(root().directory(), bytes);
    mounted_ = static_cast<bool>(mounted);
    return mounted;
  }
  // Fills the root's disk but for `room` bytes.
  ::testing::AssertionResult FillDisk(std::uintmax_t room) {
    filler_ = root().directory() / "filler";
    return testing::FillDisk(filler_, room);
  }

  // The files the machine's system folder holds whose name has `part`.
  std::vector<std::string> SystemFilesWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(map_windows_path("C:\\Windows\\System32", root()).value())) {
      if (entry.path().filename().string().find(part) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }

  fs::path last_report_;
  int runs_ = 0;
  bool mounted_ = false;
  fs::path filler_;
};

// The kept copy of the installed package deleted or damaged: the product is
// still installed for the script, which refuses a second install, and its
// uninstall plays the built package of the same product.
struct KeptCopyCase {
  const char* name;
  bool deleted;
  const char* console;
};
class KeptCopyLost : public PackageScript, public ::testing::WithParamInterface<KeptCopyCase> {};

TEST_P(KeptCopyLost, TheProductStaysInstalledAndUninstalls) {
  ASSERT_EQ(Script("install"), 0u);
  EXPECT_EQ(Status(), "installed");
  const fs::path kept = map_windows_path(kKeptPackage, root()).value();
  ASSERT_TRUE(fs::exists(kept));
  if (GetParam().deleted) {
    fs::remove(kept);
  } else {
    std::ofstream(kept, std::ios::binary | std::ios::app) << "damage";
  }
  EXPECT_EQ(Status(), "installed");
  EXPECT_EQ(Script("install", 1), 1u);
  EXPECT_NE(Console().find("installed already"), std::string::npos) << Console();

  EXPECT_EQ(Script("uninstall"), 0u);
  EXPECT_NE(Console().find(GetParam().console), std::string::npos) << Console();
  EXPECT_EQ(LastLine(Console()), "result 0");
  EXPECT_EQ(Status(), "not installed");
  EXPECT_FALSE(Registered());
  EXPECT_FALSE(ServiceInstalled("DUNE9XMonitor"));
  EXPECT_FALSE(fs::exists(kept));
}

INSTANTIATE_TEST_SUITE_P(
    EachLoss, KeptCopyLost,
    ::testing::Values(KeptCopyCase{"Deleted", true, "the kept package is missing"},
                      KeptCopyCase{"Damaged", false, "the kept package is damaged"}),
    [](const ::testing::TestParamInfo<KeptCopyCase>& info) { return std::string(info.param.name); });

// `status` is a query: it answers from the last build, or says nothing was
// built, and never starts a build (the build tools here only leave a mark).
TEST_F(PackageScript, StatusBuildsNothing) {
  const fs::path tools = root().directory().parent_path() / (root().directory().filename().string() + "-tools");
  const fs::path empty_build = tools / "build";
  fs::create_directories(empty_build);
  const fs::path mark = tools / "built";
  for (const char* tool : {"cmake", "ninja"}) {
    std::ofstream(tools / tool) << "#!/bin/sh\ntouch '" << mark.string() << "'\nexit 1\n";
    fs::permissions(tools / tool, fs::perms::owner_all);
  }
  const struct {
    fs::path build;
    std::uint32_t exit_code;
    const char* said;
  } cases[] = {{BUILD_DIR, 0, "not installed"}, {empty_build, 2, "nothing built in"}};
  for (const auto& c : cases) {
    const fs::path report = tools / "status.txt";
    EXPECT_EQ(testing::RunToEnd({"/bin/bash", PACKAGE_SCRIPT, "status"}, report, c.exit_code,
                                {{"DUNE9X_ROOT", root().directory().string()},
                                 {"DUNE9X_BUILD_DIR", c.build.string()},
                                 {"PATH", tools.string() + ":" + std::getenv("PATH")}}),
              c.exit_code);
    EXPECT_NE(LastLine(Text(report)).find(c.said), std::string::npos) << Text(report);
    EXPECT_FALSE(fs::exists(mark)) << c.build;
  }
  fs::remove_all(tools);
}

// A disk the installed package left full to its last byte: the script's
// machine set-up needs no room (what the machine has stays), and neither
// does the uninstall (it runs in the room the product kept for it, and
// keeps the driver's files for a rollback under second names): it
// succeeds, and leaves no half-placed file and no rollback script.
TEST_F(PackageScript, AnUninstallOnAFullDiskSucceeds) {
  ASSERT_TRUE(RootOnSmallDisk(256u << 20));
  ASSERT_EQ(Script("install"), 0u);
  ASSERT_TRUE(FillDisk(0));
  ASSERT_EQ(fs::space(root().directory()).available, 0u);
  EXPECT_EQ(Script("uninstall"), 0u);
  EXPECT_EQ(LastLine(Console()), "result 0") << Console();
  EXPECT_EQ(Console().find("dune9x-machine-setup"), std::string::npos) << Console();
  EXPECT_EQ(SystemFilesWith(".new."), std::vector<std::string>{});
  EXPECT_EQ(SystemFilesWith(".dune9x-new"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(map_windows_path("C:\\Config.Msi", root()).value()));
  EXPECT_FALSE(Registered());
  EXPECT_FALSE(ServiceInstalled("DUNE9XMonitor"));
  EXPECT_EQ(Status(), "not installed");
}

// An uninstall with the model INF damaged: every user's button-application
// entries go (the model's description comes from the system's published
// copy of its INF).
TEST_F(PackageScript, AnUninstallTakesEveryUsersEntriesWithTheInfDamaged) {
  ASSERT_EQ(Script("install"), 0u);
  for (const char* sid : kUsers) {
    RegistryKey entry;
    ASSERT_EQ(RegistryKey::predefined(RootKey::Users).create(std::string(sid) + kButtonAppEntry, kKeyAllAccess, entry),
              kErrorSuccess);
    ASSERT_EQ(entry.set_string("Button1", "Scan to PDF"), kErrorSuccess);
  }
  std::ofstream(map_windows_path(kModelInf, root()).value(), std::ios::binary | std::ios::trunc) << "\x01\x02 no INF";

  EXPECT_EQ(Script("uninstall"), 0u);
  EXPECT_EQ(LastLine(Console()), "result 0");
  for (const char* sid : kUsers) {
    RegistryKey entry;
    EXPECT_NE(RegistryKey::predefined(RootKey::Users).open(std::string(sid) + kButtonAppEntry, kKeyRead, entry),
              kErrorSuccess)
        << sid;
  }
  EXPECT_FALSE(Registered());
}

// A file of the package another program holds open during the uninstall,
// in the 64-bit and in the 32-bit program folder: the console names it and
// says it goes at the next start, which takes it, with every copy of it the
// installation kept and the folders it leaves empty.
TEST_F(PackageScript, AnUninstallNamesAFileInUseThatGoesAtTheNextStart) {
  std::error_code missing;
  for (const char* folder : {"C:\\Program Files\\Kestrelon\\DUNE9X", "C:\\Program Files (x86)\\Kestrelon\\DUNE9X"}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(Script("install"), 0u);
    const std::string held = std::string(folder).find("(x86)") == std::string::npos ? "DUNE9XK.dll" : "DUNE9XQK.dll";
    {
      FileHandle holder;
      ASSERT_EQ(FileHandle::open(std::string(folder) + "\\" + held, kGenericRead, 0, CreationDisposition::OpenExisting,
                                 holder),
                kErrorSuccess);
      EXPECT_EQ(Script("uninstall"), 0u);
    }
    const std::string console = Console();
    std::string line;
    for (std::size_t at = console.find("in use: "); at != std::string::npos; at = console.find("in use: ", at + 1)) {
      const std::string candidate = console.substr(at, console.find('\n', at) - at);
      // The program folder's file, not the installation's kept second name.
      if (candidate.find(held) != std::string::npos && candidate.find("ProgramData") == std::string::npos) {
        line = candidate;
      }
    }
    EXPECT_TRUE(line.ends_with("could not be removed now; it goes at the next start of the machine")) << console;
    EXPECT_EQ(Status(), "not installed");
    const std::string path = line.substr(8, line.find(" could not") - 8);
    ASSERT_TRUE(map_windows_path(path, root()));
    EXPECT_TRUE(fs::exists(map_windows_path(path, root()).value()));
    EXPECT_EQ(apply_pending_file_operations().size(), 0u);
    EXPECT_FALSE(fs::exists(map_windows_path(path, root()).value()));
    for (const char* gone : {"C:\\ProgramData\\MRVDrvInstall", folder}) {
      const fs::path place = map_windows_path(gone, root()).value();
      std::string left;
      for (auto it = fs::recursive_directory_iterator(place, missing); it != fs::recursive_directory_iterator(); ++it) {
        left += " " + fs::relative(it->path(), place).string();
      }
      EXPECT_FALSE(fs::exists(place)) << gone << " holds" << left;
    }
  }
}

// The process of group `group` whose name has `part`; 0 when none runs.
pid_t GroupMember(pid_t group, const std::string& part) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read as it is: a process that ends meanwhile gives a read error, not a text.
    const platform::UniqueFd file(::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
    char text[1024];
    const ssize_t got = file.valid() ? ::read(file.get(), text, sizeof text - 1) : -1;
    if (got <= 0) continue;
    const std::string stat(text, static_cast<std::size_t>(got));
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1).find(part) == std::string::npos) continue;
    // After ") S ppid pgrp".
    int ppid = 0, pgrp = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group) {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return 0;
}

// `arguments` started as a terminal's job on this test's machine root (a
// process group of its own), its console into `report`; `extra` goes on top
// of the display-less environment.
std::optional<Process> StartJob(const std::vector<std::string>& arguments, const fs::path& report,
                                const std::vector<EnvironmentChange>& extra) {
  const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  SpawnOptions options;
  options.program = arguments[0];
  options.arguments = arguments;
  options.new_session = true;
  options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                         {"QT_QPA_PLATFORM", std::nullopt}, {"TMPDIR", report.parent_path().string()}};
  options.environment.insert(options.environment.end(), extra.begin(), extra.end());
  options.stdout_fd = out;
  options.stderr_fd = out;
  SpawnResult started = Process::spawn(options);
  ::close(out);
  EXPECT_TRUE(started.process) << started.detail;
  return std::move(started.process);
}

// The installer's driver installer tool once it runs in `job`'s group; 0
// when the job ended first.
pid_t WaitForTool(Process& job) {
  const pid_t group = static_cast<pid_t>(job.pid());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  pid_t tool = 0;
  while ((tool = GroupMember(group, "MRVDrvInstall")) == 0 && std::chrono::steady_clock::now() < deadline &&
         job.wait(0) == WaitResult::Timeout) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return tool;
}

// Ctrl+C reaching the installer's driver installer tool while it runs: the
// install is rolled back, its last line says the tool was interrupted (not
// a bare error number), and the next install succeeds.
TEST_F(PackageScript, CtrlCDuringTheDriverInstallerToolIsToldAsAnInterruption) {
  EXPECT_EQ(Status(), "not installed");  // the machine's set-up, as the script makes it
  const fs::path report = root().directory().parent_path() / (root().directory().filename().string() + "-ctrl-c.txt");
  std::optional<Process> runner =
      StartJob({BUILD_DIR "/tools/sequence_runner/dune9x-sequence-runner", BUILD_DIR "/package/DUNE9X.msi", "install"},
               report, {{"DUNE9X_ROOT", root().directory().string()}});
  ASSERT_TRUE(runner);
  const pid_t tool = WaitForTool(*runner);
  ASSERT_NE(tool, 0) << Text(report);
  ASSERT_EQ(::kill(tool, SIGINT), 0);
  ASSERT_EQ(runner->wait(testing::kRunWaitMs), WaitResult::Signaled);
  EXPECT_EQ(runner->exit_code(), 1603u) << Text(report);
  EXPECT_EQ(LastLine(Text(report)),
            "result 1603 (InstallDriver failed: the driver installer tool was interrupted (Ctrl+C); "
            "the installation was rolled back)")
      << Text(report);
  EXPECT_FALSE(Registered());

  EXPECT_EQ(Script("install"), 0u);
  EXPECT_EQ(Status(), "installed");
}

// A step cut short (its runner killed after the driver installer tool ran):
// until a step runs again, `status` and a scan say an installation was
// interrupted and how to put it right, at once; the step run again rolls
// the cut one back first and succeeds.
TEST_F(PackageScript, AStepCutShortIsSaidUntilItRunsAgain) {
  ASSERT_EQ(Script("install"), 0u);
  const fs::path report = root().directory().parent_path() / (root().directory().filename().string() + "-cut.txt");
  EXPECT_EQ(testing::RunToEnd({"/bin/bash", PACKAGE_SCRIPT, "upgrade"}, report, 128 + SIGKILL,
                              {{"DUNE9X_ROOT", root().directory().string()},
                               {"DUNE9X_PACKAGE_NO_BUILD", "1"},
                               {"DUNE9X_BUILD_DIR", BUILD_DIR},
                               {"DUNE9X_RUNNER_KILL_AT", "after deferred InstallDriver"}}),
            128u + SIGKILL);
  const std::string said = "an installation was interrupted: run scripts/package.sh upgrade again";
  EXPECT_EQ(Status(), said);
  const fs::path scan = root().directory().parent_path() / (root().directory().filename().string() + "-scan.txt");
  EXPECT_EQ(testing::RunToEnd({SCAN_PROGRAM, "--road", "installed", "--output",
                               (root().directory().parent_path() / (root().directory().filename().string() + "-scans"))
                                   .string()},
                              scan, 1, {{"DUNE9X_ROOT", root().directory().string()}}),
            1u);
  EXPECT_EQ(LastLine(Text(scan)), "dune9x-scan: " + said);

  EXPECT_EQ(Script("upgrade"), 0u);
  EXPECT_NE(Console().find("rolling back an interrupted installation"), std::string::npos) << Console();
  EXPECT_EQ(LastLine(Console()), "result 0");
  EXPECT_EQ(Status(), "installed");
}

// Ctrl+C of the script while the installer's driver installer tool runs
// (the whole group takes it, as a terminal gives it): the runner rolls the
// upgrade back and says so in its last line, the script ends with that
// result's code, and the installed package stays as it was.
TEST_F(PackageScript, CtrlCOfAStepRollsItBackAndSaysSo) {
  ASSERT_EQ(Script("install"), 0u);
  const fs::path report = root().directory().parent_path() / (root().directory().filename().string() + "-ctrl-c.txt");
  const fs::path temporary = root().directory().string() + "-tmp";  // the run's own TMPDIR
  fs::create_directories(temporary);
  std::optional<Process> script =
      StartJob({"/bin/bash", PACKAGE_SCRIPT, "upgrade"}, report,
               {{"DUNE9X_ROOT", root().directory().string()}, {"DUNE9X_PACKAGE_NO_BUILD", "1"},
                {"DUNE9X_BUILD_DIR", BUILD_DIR}, {"TMPDIR", temporary.string()}});
  ASSERT_TRUE(script);
  const pid_t group = static_cast<pid_t>(script->pid());
  ASSERT_NE(WaitForTool(*script), 0) << Text(report);
  ASSERT_EQ(::kill(-group, SIGINT), 0);
  ASSERT_EQ(script->wait(testing::kRunWaitMs), WaitResult::Signaled);
  EXPECT_EQ(script->exit_code(), 1602u) << Text(report);
  const std::string console = Text(report);
  EXPECT_NE(console.find("interrupted by Ctrl+C (SIGINT): the installation stops after the action in progress and is "
                         "rolled back"),
            std::string::npos)
      << console;
  EXPECT_EQ(LastLine(console),
            "result 1602 (interrupted by Ctrl+C (SIGINT); InstallDriver failed: the driver installer tool was "
            "interrupted (Ctrl+C); the installation was rolled back)")
      << console;
  EXPECT_TRUE(Registered());
  EXPECT_EQ(Status(), "installed");
  for (const auto& entry : fs::directory_iterator(temporary)) ADD_FAILURE() << entry.path() << " is left";
}

// Two installs on one checkout at once, after a source file changed, each
// on a machine root of its own: the second build waits for the first (one
// build of a build folder at a time, and it says so), and both install.
// The checkout is a small one of its own with the project's scripts, whose
// build step fails when two builds run it at once and holds until told;
// what it builds are the real build's package and programs.
TEST_F(PackageScript, TwoInstallsOnOneCheckoutAtOnceBothSucceed) {
  const std::string base = root().directory().string();
  const fs::path checkout = base + "-checkout";
  const fs::path build = checkout / "build";
  fs::create_directories(checkout / "scripts");
  for (const char* script : {"setup.sh", "package.sh"}) {
    fs::copy_file(fs::path(PACKAGE_SCRIPT).parent_path() / script, checkout / "scripts" / script);
  }
  std::ofstream(checkout / "source.c") << "int version = 1;\n";
  std::ofstream(checkout / "step.sh") << R"(set -e
b=$1
mkdir "$b/in-step" || { echo "two builds at once" >&2; exit 1; }
touch "$b/step-began"
i=0
while [ ! -e "$b/go-on" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
mkdir -p "$b/package" "$b/tools/sequence_runner" "$b/tools/system_programs"
cp )" << BUILD_DIR << R"(/package/DUNE9X.msi "$b/package/DUNE9X.msi"
for tool in sequence_runner/dune9x-sequence-runner system_programs/dune9x-machine-setup; do
  printf '#!/bin/sh
exec %s "$@"
' ")" << BUILD_DIR << R"(/tools/$tool" > "$b/tools/$tool"
  chmod +x "$b/tools/$tool"
done
rmdir "$b/in-step"
)";
  std::ofstream(checkout / "CMakeLists.txt") << R"(cmake_minimum_required(VERSION 3.25)
project(two_builds NONE)
set(built ${CMAKE_BINARY_DIR}/package/DUNE9X.msi ${CMAKE_BINARY_DIR}/tools/sequence_runner/dune9x-sequence-runner
  ${CMAKE_BINARY_DIR}/tools/system_programs/dune9x-machine-setup)
add_custom_command(OUTPUT ${built} COMMAND sh ${CMAKE_SOURCE_DIR}/step.sh ${CMAKE_BINARY_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/source.c ${CMAKE_SOURCE_DIR}/step.sh)
add_custom_target(dune9x-package DEPENDS ${built})
add_custom_target(dune9x-sequence-runner DEPENDS dune9x-package)
add_custom_target(dune9x-machine-setup DEPENDS dune9x-package)
)";
  auto install = [&](const std::string& machine, const fs::path& report) {
    return StartJob({"/bin/bash", (checkout / "scripts" / "package.sh").string(), "install"}, report,
                    {{"DUNE9X_ROOT", machine}});
  };
  const fs::path first_report = base + "-first.txt", second_report = base + "-second.txt";
  std::optional<Process> first = install(base, first_report);
  ASSERT_TRUE(first);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(build / "step-began") && first->wait(0) == WaitResult::Timeout &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(build / "step-began")) << Text(first_report);
  std::optional<Process> second = install(base + "-second", second_report);
  ASSERT_TRUE(second);
  const std::string waiting = "setup: another build of build is running; waiting for it to end";
  while (Text(second_report).find(waiting) == std::string::npos && second->wait(0) == WaitResult::Timeout &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(Text(second_report).find(waiting), std::string::npos) << Text(second_report);
  std::ofstream(build / "go-on") << "";
  for (auto& [run, report] : {std::pair{&first, &first_report}, std::pair{&second, &second_report}}) {
    ASSERT_EQ((*run)->wait(testing::kRunWaitMs), WaitResult::Signaled);
    EXPECT_EQ((*run)->exit_code(), 0u) << Text(*report);
    EXPECT_EQ(LastLine(Text(*report)), "result 0") << Text(*report);
  }
}

}  // namespace
}  // namespace package_maker