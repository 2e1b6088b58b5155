// InterruptWatch (see interrupt_watch.h).
#include "tools/main_job/interrupt_watch.h"

#include "client/side_claim.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace mainjob {

namespace {

// How often the watching thread looks whether the scan is over.
constexpr long kPollNanoseconds = 100'000'000;

// Set by an installation of the package that is about to replace or remove
// what runs the scanner.
constexpr const char* kStopRequestEvent = "Global\\MSIStopRequest";

}  // namespace

InterruptWatch::InterruptWatch(std::chrono::milliseconds grace, std::string on_timeout, int exit_code,
                               std::function<void()> give_up)
    : grace_(grace), on_timeout_(std::move(on_timeout)), exit_code_(exit_code), give_up_(std::move(give_up)) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  // Without it the job runs on; only an installation's request is missed.
  if (platform::Created<platform::Event> event =
          platform::Event::create(platform::EventReset::kManual, false, kStopRequestEvent);
      event.ok()) {
    stop_request_ = std::move(event.object);
  }
  thread_ = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
  thread_.join();
  stop_request_.close();  // the installation waiting for it goes on
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void InterruptWatch::Watch() {
  const timespec poll{0, kPollNanoseconds};
  int signal = -1;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
    }
    signal = sigtimedwait(&set_, nullptr, &poll);
    if (signal > 0) break;
    if (stop_request_.valid() && stop_request_.is_signalled()) {
      stop_requested_.store(true);
      break;
    }
  }
  finish_.store(true);
  if (signal > 0) {
    signal_.store(signal);
    cancel_.Ask();
  }
  std::unique_lock lock(mutex_);
  if (done_cv_.wait_for(lock, grace_, [this] { return done_; })) return;
  // The scan is stuck in a call that does not come back: end here, without
  // running destructors under threads that are still inside the library.
  if (give_up_) give_up_();
  ReleaseUnwrittenClaims();
  const std::string line = on_timeout_ + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(exit_code_);
}

}  // namespace mainjob
