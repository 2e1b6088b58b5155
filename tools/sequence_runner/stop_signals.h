// SIGINT, SIGTERM and SIGHUP during a run. They are held from the runner's
// start, so none ends it half-way, and read by a thread of their own. The
// first asks the run to stop: before its commit the run stops after the
// action in progress and is rolled back; once it commits, or while it rolls
// back, it is finished first. Each signal is answered at once with a line
// saying which, and the run's last line says what was done.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process/unique_fd.h"

namespace sequence_runner {

// Where the run is, for what a stop does there.
enum class RunStage {
  Preparing,    // an interrupted run's rollback, leftovers: finished, then nothing new begins
  Playing,      // actions and deferred operations: stopped and rolled back
  RollingBack,  // finished
  Committing,   // finished
  Ending,       // over: nothing is left to stop
};

class StopSignals {
 public:
  // Holds the signals in the calling thread, and so in every thread it
  // starts later: called first thing, before any other thread is made.
  static void hold();

  // Watches the held signals; `say` gets each line (from the watching thread).
  explicit StopSignals(std::function<void(const std::string&)> say);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first signal that asked the run to stop (one sent and not yet
  // seen by the watch counts); 0 while none did.
  int asked();
  // That signal when it came before the run's rollback or end (it stopped
  // the run, or the run finished its commit in spite of it); 0 otherwise.
  int stopped_the_run() const;
  // The run goes on to `stage`; false (and the stage stays) when a stop was
  // asked and `stage` is Playing or Committing: the run rolls back instead.
  bool enter(RunStage stage);

  // "Ctrl+C (SIGINT)", "SIGTERM", ...
  static std::string describe(int signal);

 private:
  void watch();
  // Answers every signal sent so far, where the run is now; under mutex_.
  void take_pending();

  std::function<void(const std::string&)> say_;
  mutable std::mutex mutex_;  // the stage and what is said of a signal, as one
  RunStage stage_ = RunStage::Preparing;
  RunStage asked_at_ = RunStage::Preparing;  // where the first signal found the run
  std::atomic<int> asked_{0};  // written under mutex_
  platform::UniqueFd signals_;
  platform::UniqueFd done_;
  std::thread thread_;
};

}  // namespace sequence_runner
