// Only a set-up makes a machine: every other program of the machine started
// on a root that is not there, or whose machine database is gone, refuses
// with a line that names the root and makes nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process/pidfd.h"
#include "platform/testing/temp_machine_root.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The first argument doubles as the path of the executable, because Run hands argv[0] to
// posix_spawn, which searches no PATH.
struct Program {
  const char* what;
  std::vector<std::string> arguments;  // OUT stands for an output folder
};

const Program kPrograms[] = {
    {"front end", {SCAN_PROGRAM, "--list"}},
    {"front end, installed road", {SCAN_PROGRAM, "--road", "installed", "--output", "OUT"}},
    {"front end, HAL road", {SCAN_PROGRAM, "--road", "hal", "--output", "OUT"}},
    {"control tool", {DEVCTL_PROGRAM, "list"}},
    {"service control", {SVCCTL_PROGRAM, "query", "DUNE9XMonitor"}},
    {"device host", {USBHOST_PROGRAM, "--foreground"}},
    {"device monitor", {MONITOR_PROGRAM}},
    {"HAL", {HAL_PROGRAM, "-Service"}},
    {"button application", {BUTTON_APP_PROGRAM, "OUT", "--wait", "0"}},
    {"calibration tool", {CALIBRATOR_PROGRAM, "\\\\?\\usb#vid_e7a2&pid_04dd#SER1"}},
};

class UnmadeMachine : public platform::testing::MachineRootTest {
 protected:
  // Runs `program` on `machine` and returns its output; the exit status in `code`.
  std::string Run(const Program& program, const fs::path& machine, int& code) {
    // The captured output and the scan folder lie beside the root, not in it, so the run's own
    // files can't be mistaken for something a program made there. A root /tmp/abc gives
    // /tmp/abc-out.txt and /tmp/abc-scans.
    const fs::path output = root().directory().parent_path() / (root().directory().filename().string() + "-out.txt");
    const fs::path scans = root().directory().parent_path() / (root().directory().filename().string() + "-scans");
    std::vector<std::string> arguments;
    for (const std::string& argument : program.arguments) arguments.push_back(argument == "OUT" ? scans.string() : argument);
    // These pointers point into the strings of `arguments`, so that vector must be complete before
    // this loop and stay untouched until the spawn; envp depends on `environment` in the same way.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"DUNE9X_ROOT=" + machine.string(), "QT_QPA_PLATFORM=offscreen"};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string text = *variable;
      // Inherited values of the two variables set above are dropped, so the child sees one value
      // for each. The last test has no '=', so it drops every variable whose name begins with
      // DUNE9X_SERVICE.
      if (!text.starts_with("DUNE9X_ROOT=") && !text.starts_with("QT_QPA_PLATFORM=") &&
          !text.starts_with("DUNE9X_SERVICE")) {
        environment.push_back(text);
      }
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order added: stdout must already be the file when stderr is made a
    // copy of it, or error lines would miss the capture.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int rc = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << argv[0];
    // `code` stays as the caller set it, and there is no child to wait for.
    if (rc != 0) return {};
    // A pidfd turns readable when its process ends, which gives the wait a time limit that a plain
    // waitpid lacks. The child is reaped only further down, so its pid can't pass to another
    // process before the kill.
    const int process = platform::open_pidfd(child);
    pollfd ended{process, POLLIN, 0};
    const bool done = ::poll(&ended, 1, 60000) == 1;
    EXPECT_TRUE(done) << program.what << " did not end";
    if (!done) ::kill(child, SIGKILL);
    ::close(process);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal also gives a nonzero code: SIGKILL, signal 9, becomes 137.
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(output);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(UnmadeMachine, AProgramOnARootThatIsNotThereRefusesAndMakesNothing) {
  // The parent folder exists, so only the last part of the path is missing and a program could
  // easily create it.
  const fs::path machine = root().directory() / "never-made";
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.what);
    int code = 0;
    const std::string text = Run(program, machine, code);
    EXPECT_NE(code, 0) << text;
    EXPECT_NE(text.find(machine.string()), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(machine)) << text;
  }
}

TEST_F(UnmadeMachine, AProgramOnARootWithoutItsDatabaseRefusesAndMakesNone) {
  // The write-ahead log and shared-memory files go along with the database; fs::remove just
  // returns false for one that isn't there.
  for (const char* file : {"machine.db", "machine.db-wal", "machine.db-shm"}) fs::remove(root().directory() / file);
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.what);
    int code = 0;
    const std::string text = Run(program, root().directory(), code);
    EXPECT_NE(code, 0) << text;
    EXPECT_NE(text.find(root().directory().string() + " has no machine.db"), std::string::npos) << text;
    // Checked after each program, since a database made by one would give the next a root that is
    // no longer without one.
    EXPECT_FALSE(fs::exists(root().directory() / "machine.db")) << text;
  }
}

}  // namespace
