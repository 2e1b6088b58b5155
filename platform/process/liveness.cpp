// Liveness of process ids through pidfds.
#include "platform/process/liveness.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/process/pidfd.h"

namespace platform {

namespace {

// A pidfd turns readable when its process has ended.
int poll_pidfd(int pidfd, int timeout_ms) {
  pollfd watch{pidfd, POLLIN, 0};
  int rc = ::poll(&watch, 1, timeout_ms);
  // An interrupted poll counts as not ended yet: alive() then reports a live process, and wait()
  // goes round again.
  if (rc < 0) return errno == EINTR ? 0 : -1;
  return rc;
}

bool valid_pid(ProcessId pid) { return pid != 0 && pid <= 0x3FFFFFFF; }

}  // namespace

bool is_process_alive(ProcessId pid) {
  if (pid == 0) return true;
  if (!valid_pid(pid)) return false;
  std::optional<ProcessWatch> watch = ProcessWatch::open(pid);
  return watch && watch->alive();
}

std::optional<ProcessWatch> ProcessWatch::open(ProcessId pid) {
  if (!valid_pid(pid)) return std::nullopt;
  int pidfd = open_pidfd(static_cast<pid_t>(pid));
  if (pidfd < 0) return std::nullopt;
  ProcessWatch watch(pid, pidfd);
  // A process that has ended but is not yet collected can still be opened, so its pidfd is checked
  // too. The watch already owns the descriptor, and returning nullopt closes it.
  if (!watch.alive()) return std::nullopt;
  return watch;
}

ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) {
  other.pid_ = 0;
  other.pidfd_ = -1;
}

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or the assignment would leak it.
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    other.pid_ = 0;
    other.pidfd_ = -1;
  }
  return *this;
}

ProcessWatch::~ProcessWatch() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ProcessWatch::alive() const { return pidfd_ >= 0 && poll_pidfd(pidfd_, 0) == 0; }

WaitResult ProcessWatch::wait(std::uint32_t timeout_ms) const {
  if (pidfd_ < 0) return WaitResult::Failed;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int slice = -1;
    if (timeout_ms != kInfinite) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Each poll is capped at 1 << 30 ms to fit an int; a longer wait takes more rounds.
      slice = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }
    int rc = poll_pidfd(pidfd_, slice);
    if (rc > 0) return WaitResult::Signaled;
    if (rc < 0) return WaitResult::Failed;
    // Only a zero slice ends in a timeout, so a timeout of 0 still polls once.
    if (slice == 0) return WaitResult::Timeout;
  }
}

bool ProcessWatch::terminate() const {
  if (pidfd_ < 0) return false;
  // ESRCH means the process had already ended, which counts as success.
  return send_signal_to_pidfd(pidfd_, SIGKILL) == 0 || errno == ESRCH;
}

}  // namespace platform
