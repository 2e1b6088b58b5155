// InterruptWatch (see interrupt_watch.h).
#include "tools/main_job/interrupt_watch.h"

#include "client/exit_codes.h"
#include "client/side_claim.h"

#include <unistd.h>

#include <array>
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

constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

// What a program that ends at once on a stop says: made before the signals
// are let through, read by the handler alone (which may only write and exit).
struct AtOnce {
  char line[512];
  std::size_t size;
  int code;
};
std::array<AtOnce, kStopSignals.size()> at_once{};

void EndAtOnce(int signal) {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    if (kStopSignals[i] != signal) continue;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, at_once[i].line, at_once[i].size);
    ::_exit(at_once[i].code);
  }
  ::_exit(128 + signal);
}

}  // namespace

void HoldStopSignalsAtStart(int, char**, char**) { InterruptWatch::HoldSignals(); }

const char* InterruptWatch::SignalName(int signal) { return StopSignalName(signal); }

void InterruptWatch::HoldSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction standard{};
  standard.sa_handler = SIG_DFL;
  for (const int signal : kStopSignals) ::sigaction(signal, &standard, nullptr);
}

void InterruptWatch::EndAtOnceOnStop(const std::function<SaidEnding(int signal)>& lines) {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    const SaidEnding said = lines(kStopSignals[i]);
    const std::string line = said.line.substr(0, sizeof at_once[i].line - 1) + "\n";
    line.copy(at_once[i].line, line.size());
    at_once[i].size = line.size();
    at_once[i].code = said.code;
  }
  struct sigaction ending{};
  ending.sa_handler = EndAtOnce;
  sigfillset(&ending.sa_mask);
  for (const int signal : kStopSignals) ::sigaction(signal, &ending, nullptr);
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

InterruptWatch::InterruptWatch(std::chrono::milliseconds grace, EndingAtGiveUp ending, std::function<void()> give_up,
                               std::string on_finish, std::chrono::milliseconds finish_grace,
                               InstallationRequest installation)
    : grace_(grace),
      finish_grace_(finish_grace),
      ending_(std::move(ending)),
      on_finish_(std::move(on_finish)),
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
    if (signal == 0) End(true);
  }
  signal_.store(signal);
  Say(on_finish_);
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
    End(false);
  }
  End(true);
}

void InterruptWatch::End(bool stuck) {
  // The scan is in a call that does not come back in time: end here,
  // without running destructors under threads that are still inside it.
  if (give_up_) give_up_();
  RunEnding stop;
  stop.signal = signal_.load();
  stop.again = cancel_.Asked();
  stop.installation = stop_requested_.load();
  stop.stuck = stuck;
  const SaidEnding said = ending_ ? ending_(std::move(stop)) : SaidEnding{kExitInterrupted, {}};
  // What no encoder took is no page: its claim goes.
  ReleaseUnwrittenClaims();
  Say(said.line);
  ::_exit(said.code);
}

}  // namespace mainjob
