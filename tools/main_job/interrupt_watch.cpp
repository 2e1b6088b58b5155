// InterruptWatch (see interrupt_watch.h).
#include "tools/main_job/interrupt_watch.h"

#include "client/side_claim.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace mainjob {

namespace {

using Clock = std::chrono::steady_clock;

// How often the watching thread looks whether the scan is over.
constexpr long kPollNanoseconds = 100'000'000;
constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

// Set by an installation of the package that is about to replace or remove
// what runs the scanner.
constexpr const char* kStopRequestEvent = "Global\\MSIStopRequest";

void Say(const std::string& text) {
  if (text.empty()) return;
  const std::string line = text + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

const char* InterruptWatch::SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
  return set;
}

}  // namespace

void InterruptWatch::HoldSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void InterruptWatch::LetSignalsThrough() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

InterruptWatch::InterruptWatch(std::chrono::milliseconds grace, std::string on_timeout, int exit_code,
                               std::function<void()> give_up, std::string on_finish,
                               std::chrono::milliseconds finish_grace, InstallationRequest installation)
    : grace_(grace),
      finish_grace_(finish_grace),
      lines_{std::move(on_finish), std::move(on_timeout)},
      exit_code_(exit_code),
      give_up_(std::move(give_up)) {
  // A closed terminal (SIGHUP) and Ctrl-\ stop a job as Ctrl-C does.
  set_ = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  // Without it an installation could not ask the job to finish: the job
  // looks at RequestError() and feeds no sheet.
  if (installation == InstallationRequest::kWatched) {
    platform::Created<platform::Event> event =
        platform::Event::create(platform::EventReset::kManual, false, kStopRequestEvent);
    request_error_ = event.error;
    if (event.ok()) stop_request_ = std::move(event.object);
  }
  thread_ = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  thread_.join();
  stop_request_.close();  // the installation waiting for it goes on
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int InterruptWatch::NextSignal(std::chrono::milliseconds limit, bool look_at_request) {
  const timespec poll{0, kPollNanoseconds};
  const auto start = Clock::now();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return -1;
    }
    const int signal = sigtimedwait(&set_, nullptr, &poll);
    if (signal > 0) return signal;
    if (look_at_request && stop_request_.valid() && stop_request_.is_signalled()) {
      stop_requested_.store(true);
      return 0;
    }
    if (limit != kForever && Clock::now() - start >= limit) return 0;
  }
}

void InterruptWatch::Watch() {
  int signal = NextSignal(kForever, true);
  if (signal < 0) return;
  // Before anything else: a pick about to go out must see it.
  feed_stop_.Ask();
  finish_.store(true);
  if (signal == 0) {
    // An installation's request: a signal after it is the user's first.
    signal = NextSignal(finish_grace_, false);
    if (signal < 0) return;
    if (signal == 0) GiveUp();
  }
  signal_.store(signal);
  Say(lines_.on_finish);
  signal = NextSignal(finish_grace_, false);
  if (signal < 0) return;
  if (signal > 0) {
    cancel_.Ask();
    // Further signals change nothing: the grace runs from the second.
    const auto asked = Clock::now();
    for (;;) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
      if (spent >= grace_) break;
      if (NextSignal(grace_ - spent, false) < 0) return;
    }
  }
  GiveUp();
}

void InterruptWatch::GiveUp() {
  // The scan is stuck in a call that does not come back: end here, without
  // running destructors under threads that are still inside the library.
  if (give_up_) give_up_();
  ReleaseUnwrittenClaims();
  Say(lines_.on_timeout);
  ::_exit(exit_code_);
}

}  // namespace mainjob
