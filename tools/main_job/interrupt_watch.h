// SIGINT and SIGTERM during a scan: the scan is asked to stop after its
// current read, and when it has not stopped within the grace period (a
// scanner that does not answer holds the read), the program ends at once
// with a one-line reason. Pages written so far stay on disk either way.
// An installation of the package asks the same through the machine's event
// "Global\MSIStopRequest", which the watch holds while the scan runs and
// lets go of once it is over, as the installation waits for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync/kernel_objects.h"
#include "tools/main_job/stop_notice.h"

namespace mainjob {

class InterruptWatch {
 public:
  // Blocks both signals in the calling thread, and so in every thread it
  // starts later (the scan library's too), and watches them on a thread of
  // its own. `on_timeout` is the line written before ending the program
  // with `exit_code`; `give_up` (may be empty) runs just before, to end what
  // the program started.
  InterruptWatch(std::chrono::milliseconds grace, std::string on_timeout, int exit_code,
                 std::function<void()> give_up = {});
  // The scan is over: no more waiting; restores the signal mask.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Asked once a signal came: the scan loops look at it, and a scan that
  // listens hears of it at once.
  StopNotice& Cancel() { return cancel_; }
  // Set once a signal or an installation's stop request came: no further
  // sheet is to be fed (the one in hand is finished unless Cancel() is set).
  const std::atomic<bool>& Finish() const { return finish_; }
  // The signal that came (0: none).
  int Signal() const { return signal_.load(); }
  // An installation asked the scan to finish.
  bool StopRequested() const { return stop_requested_.load(); }

 private:
  void Watch();

  std::chrono::milliseconds grace_;
  std::string on_timeout_;
  int exit_code_;
  std::function<void()> give_up_;
  sigset_t set_{};
  sigset_t previous_{};
  StopNotice cancel_;
  std::atomic<bool> finish_{false};
  std::atomic<int> signal_{0};
  std::atomic<bool> stop_requested_{false};
  platform::Event stop_request_;  // invalid where it can't be had
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace mainjob
