// Finding the device host process of a machine root.
#include "emulator/tests/host_process.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process/unix_address.h"

#include "emulator/host/protocol.h"

namespace emulator::testing {

// Finds the process behind a machine root's socket and lets a test freeze it. host_pid() connects
// and reads the peer credentials, which for a connecting client name the process that called
// listen(). StoppedProcess sends the stop signal, then polls the thread states in /proc.
pid_t host_pid(const std::filesystem::path& run_dir) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  platform::UnixAddress address;
  address.assign(wire::socket_path(run_dir));
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool ok = ::connect(fd, address.get(), address.size()) == 0 &&
                  ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
  ::close(fd);
  return ok ? peer.pid : 0;
}

namespace {

// Whether every thread of `pid` is in the stopped state.
bool all_threads_stopped(pid_t pid) {
  std::error_code error;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself contain spaces or ')', so the search runs from
    // the end. In "12 (a) b) T 1" the state is two characters after the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    if (state != 'T' && state != 't') return false;
    any = true;
  }
  // An empty or unreadable task directory counts as not stopped.
  return any;
}

}  // namespace

StoppedProcess::StoppedProcess(pid_t pid) : pid_(pid) {
  ::kill(pid_, SIGSTOP);
  for (int i = 0; i < 5000 && !all_threads_stopped(pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void StoppedProcess::resume() {
  // kill() with pid 0 would signal the caller's own process group. Clearing pid_ makes the
  // destructor's call after an explicit resume() do nothing.
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  pid_ = 0;
}

}  // namespace emulator::testing
