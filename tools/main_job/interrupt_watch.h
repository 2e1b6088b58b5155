// SIGINT, SIGTERM, SIGHUP and SIGQUIT during a scan. The first asks the job
// to finish: no further sheet is picked (the scanner's feed stop reaches the
// pick in whichever process sends it), and a sheet already picked is read and
// written whole. A second asks it to stop at once, and when it has not
// stopped within the grace period (a read of the scanner's HAL does not come
// back before its sheet is through), the program ends itself with its last
// line; so it does when a finish outlasts its own, longer, grace. Pages
// written so far stay on disk.
// An installation of the package asks the same finish through the machine's
// event "Global\MSIStopRequest", which the watch holds while the scan runs
// and lets go of once it is over, as the installation waits for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "client/feed_stop.h"
#include "client/run_ending.h"
#include "platform/sync/kernel_objects.h"
#include "tools/main_job/stop_notice.h"

namespace mainjob {

// The program's exit code and last line as the watch ends it itself: the
// stop as the watch knows it (its signals, the installation's request, and
// whether the scan did not stop in time: `stuck`) in, filled in with what
// the run measured so far (called on the watch's thread).
using EndingAtGiveUp = std::function<SaidEnding(RunEnding stop)>;

// Blocks the stop signals; called first thing a program runs (its
// .preinit_array), so that a stop before the watch is made waits for it
// instead of ending the program by the signal itself.
void HoldStopSignalsAtStart(int, char**, char**);

// Whether an installation's stop request is watched too: a program that
// waits for presses without end must not hold the request's event meanwhile.
enum class InstallationRequest { kWatched, kIgnored };

class InterruptWatch {
 public:
  // Blocks the signals in the calling thread, and so in every thread it
  // starts later (the scan library's too), and watches them on a thread of
  // its own. `grace` counts from the second signal, `finish_grace` from the
  // first; `give_up` (may be empty) runs just before the program ends
  // itself, to end what the program started, then `ending` says how it
  // ended. `on_finish` is said at the first signal.
  InterruptWatch(std::chrono::milliseconds grace, EndingAtGiveUp ending, std::function<void()> give_up = {},
                 std::string on_finish = {}, std::chrono::milliseconds finish_grace = std::chrono::seconds(30),
                 InstallationRequest installation = InstallationRequest::kWatched);
  // The scan is over: no more waiting; restores the signal mask.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The scanner the job feeds from (its serial number), once known: the
  // first signal stops its picks, wherever they are sent, and no other
  // scanner's. A signal that came before reaches it now.
  void FeedFrom(std::string_view serial) { feed_stop_.For(serial); }

  // Asked once a second signal came: the scan ends at once, and a scan that
  // listens hears of it at once.
  StopNotice& Cancel() { return cancel_; }
  // Set once a signal or an installation's stop request came: no further
  // sheet is to be fed (the one in hand is finished unless Cancel() is set).
  const std::atomic<bool>& Finish() const { return finish_; }
  // The first signal that came (0: none).
  int Signal() const { return signal_.load(); }
  // A second signal came: the scan was stopped at once.
  bool Again() const { return cancel_.Asked(); }
  // An installation asked the scan to finish.
  bool StopRequested() const { return stop_requested_.load(); }
  // Why the installation's request cannot be heard (its event could not be
  // made); success when it can, or when it is not watched.
  platform::Win32Error RequestError() const { return request_error_; }

  // "SIGINT" and the like.
  static const char* SignalName(int signal);
  // Blocks the signals the watch takes in the calling thread (and ends
  // EndAtOnceOnStop): called as the program starts, a stop that comes
  // before the watch is made waits for it instead of ending the program
  // with whatever it had begun.
  static void HoldSignals();
  // Lets them through again: a stop ends the program at once, saying
  // `lines(signal)` (its exit code and last line), as a program does that
  // has fed nothing yet (loading pages, listing). The lines are made now.
  static void EndAtOnceOnStop(const std::function<SaidEnding(int signal)>& lines);

 private:
  void Watch();
  // A signal within `limit`, or 0; -1 once the scan is over.
  int NextSignal(std::chrono::milliseconds limit, bool look_at_request);
  // `stuck`: a finish outlasted its grace (not a second signal's).
  [[noreturn]] void End(bool stuck);

  std::chrono::milliseconds grace_;
  std::chrono::milliseconds finish_grace_;
  EndingAtGiveUp ending_;
  std::string on_finish_;
  std::function<void()> give_up_;
  sigset_t set_{};
  sigset_t previous_{};
  StopNotice cancel_;
  FeedStop feed_stop_;
  std::atomic<bool> finish_{false};
  std::atomic<int> signal_{0};
  std::atomic<bool> stop_requested_{false};
  platform::Event stop_request_;  // invalid where it can't be had
  platform::Win32Error request_error_ = platform::kErrorSuccess;
  std::mutex mutex_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace mainjob
