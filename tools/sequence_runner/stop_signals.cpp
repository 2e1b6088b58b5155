// StopSignals (see stop_signals.h).
#include "tools/sequence_runner/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace sequence_runner {

namespace {

// Turns SIGINT, SIGTERM and SIGHUP into a stop request the run can ask about. The constructor
// blocks the three, opens a signalfd to read them and an eventfd for shutdown, and starts a thread
// polling both. That thread, asked and enter all drain the signalfd through take_pending under
// mutex_, so a signal is read once, by whoever comes first, and answered by the stage current
// then.
sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

}  // namespace

void StopSignals::hold() {
  const sigset_t set = held_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string StopSignals::describe(int signal) {
  switch (signal) {
    case SIGINT: return "Ctrl+C (SIGINT)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "its terminal closing (SIGHUP)";
    default: return "signal " + std::to_string(signal);
  }
}

StopSignals::StopSignals(std::function<void(const std::string&)> say) : say_(std::move(say)) {
  hold();
  const sigset_t set = held_signals();
  // The signals must already be blocked here, or their default action would still end the process.
  // Non-blocking reads let take_pending's loop end once the queue is drained, instead of waiting
  // with mutex_ held.
  signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  done_.reset(::eventfd(0, EFD_CLOEXEC));
  // Without them the signals stay held: a run is never cut off half-way.
  if (signals_.valid() && done_.valid()) thread_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(done_.get(), &one, sizeof one);
  thread_.join();
}

int StopSignals::asked() {
  std::lock_guard lock(mutex_);
  take_pending();
  return asked_.load();
}

bool StopSignals::enter(RunStage stage) {
  std::lock_guard lock(mutex_);
  // A signal already sent counts where the run is now: a Ctrl+C that ended
  // the action's tool reached the runner as it reached the tool.
  take_pending();
  // Only going forward is refused: after a SIGINT, Playing and Committing return false, while
  // RollingBack and Ending are still entered.
  if (asked_.load() != 0 && (stage == RunStage::Playing || stage == RunStage::Committing)) return false;
  stage_ = stage;
  return true;
}

int StopSignals::stopped_the_run() const {
  std::lock_guard lock(mutex_);
  return asked_at_ == RunStage::RollingBack || asked_at_ == RunStage::Ending ? 0 : asked_.load();
}

void StopSignals::take_pending() {
  signalfd_siginfo info;
  while (signals_.valid() && ::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    const int signal = static_cast<int>(info.ssi_signo);
    // Reset for each signal, because a failed exchange overwrites it. With SIGINT (2) then SIGTERM
    // (15), asked_ stays 2 and asked_at_ keeps the first stage, but both get their line.
    int expected = 0;
    if (asked_.compare_exchange_strong(expected, signal)) asked_at_ = stage_;
    const std::string what = "interrupted by " + describe(signal) + ": ";
    switch (stage_) {
      case RunStage::Preparing:
        say_(what + "what runs now is finished first; the installation is not begun");
        break;
      case RunStage::Playing:
        say_(what + "the installation stops after the action in progress and is rolled back");
        break;
      case RunStage::RollingBack:
        say_(what + "the rollback in progress is finished first");
        break;
      case RunStage::Committing:
        say_(what + "the installation is committing and is finished first");
        break;
      case RunStage::Ending:
        break;
    }
  }
}

void StopSignals::watch() {
  pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {done_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Shutdown is checked before signals, so the destructor's write ends the loop and its join
    // returns.
    if ((fds[1].revents & POLLIN) != 0) return;
    std::lock_guard lock(mutex_);
    take_pending();
  }
}

}  // namespace sequence_runner
