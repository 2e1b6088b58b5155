// Xvfb for one test, and its killer.
#include "install/custom_actions/picture/tests/own_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

// Starts an Xvfb process on a display number the server picks, points the test's environment at a
// display, and can have a second process kill the server when a log holds a given text. The
// constructor learns the number through a pipe, so display() is settled when it returns. Stop and
// the watcher both send SIGKILL, but only Stop reaps the server, which therefore keeps its pid as
// a zombie until Stop or the destructor runs.
extern char** environ;

namespace picture::testing {

OwnXServer::OwnXServer() {
  int ready[2];
  // O_CLOEXEC keeps both pipe ends out of the server, which gets only the copy made on descriptor
  // 3 below.
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  // The server writes its display number once it takes connections.
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  // The parent's write end is closed by now, so a server that exits early gives end of file
  // instead of a long wait. The 30 seconds apply to each byte, not to the whole number: "99" and a
  // line feed make ":99".
  while (pid_ > 0 && ::poll(&wait, 1, 30000) == 1) {
    char c = 0;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  if (!number.empty()) display_ = ":" + number;
}

OwnXServer::~OwnXServer() { Stop(); }

void OwnXServer::Stop() {
  // Lets the destructor follow an explicit Stop: pid_ is -1 by then, and kill with -1 would signal
  // every process this user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

namespace {

void SetOrUnset(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedDisplayEnvironment::ScopedDisplayEnvironment(const std::optional<std::string>& display,
                                                   const std::optional<std::string>& platform) {
  for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // Copied at once, because a later setenv may invalidate getenv's pointer; nullopt keeps an
    // unset variable apart from an empty one.
    saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  SetOrUnset("DISPLAY", display);
  SetOrUnset("QT_QPA_PLATFORM", platform);
  SetOrUnset("WAYLAND_DISPLAY", std::nullopt);
}

ScopedDisplayEnvironment::~ScopedDisplayEnvironment() {
  for (const auto& [name, value] : saved_) SetOrUnset(name, value);
}

pid_t KillWhenLogSays(pid_t server, const std::filesystem::path& log, const std::string& text) {
  const pid_t watcher = ::fork();
  // Only the child goes on, and it leaves through _exit so that it runs none of the test process's
  // exit handlers.
  if (watcher != 0) return watcher;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(log, std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos) {
      ::kill(server, SIGKILL);
      ::_exit(0);
    }
    // The log is another process's: read again after a short pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::_exit(1);
}

}  // namespace picture::testing
