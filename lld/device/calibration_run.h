// One calibration on a thread of its own: it waits for the calibration
// target, resets the calibration data and runs the passes, publishing its
// status code, progress and error for the status polls. It stops only
// cooperatively: a user's cancel is honoured while it waits for the target,
// an abort (unlock, close, destruction) at every step.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "common/logging/log_client.h"
#include "lld/util/lld_errors.h"
#include "platform/sync/kernel_objects.h"

namespace lld {

class CalibrationRun final {
  DUNE9X_LOGGING_BLOCK("MRV Tavrium OEM LLD")

  struct Options {
    bool waitForTarget = true;
    std::chrono::milliseconds targetPoll{200};
  };

  // Starts the thread; throws std::system_error when it can't be created.
  explicit CalibrationRun(const Options& options);
  // Aborts and waits for the thread, however long its last library call takes.
  ~CalibrationRun();
  CalibrationRun(const CalibrationRun&) = delete;
  CalibrationRun& operator=(const CalibrationRun&) = delete;

  bool WaitStarted(std::chrono::milliseconds timeout);
  void RequestCancel();
  void RequestAbort();
  // True once the thread has ended (it is then joined).
  bool Join(std::chrono::milliseconds timeout);
  bool Ended();

  std::uint32_t Code() const { return m_State.code.load(); }
  std::uint32_t Progress() const { return m_State.progress.load(); }
  LLDError Error() const { return m_State.error.load(); }

  // A run that outlives its device: it keeps the scanner's lock count and
  // gives it back when it ends, so the scanner is never calibrated unlocked.
  static void KeepUntilEnded(std::unique_ptr<CalibrationRun> run, platform::Semaphore heldLock);

 private:
  struct State {
    std::atomic<std::uint32_t> code{2};
    std::atomic<std::uint32_t> progress{0};
    std::atomic<LLDError> error{LLD_OK};
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool ended = false;
    bool cancel = false;
    bool abort = false;
    platform::Semaphore heldLock;  // given back by the thread at its end
  };

  // The thread; the run object outlives it (its destructor joins).
  void Body(Options options);
  // Waits up to `timeout` for an abort (or a user's cancel when asked); true when one is set.
  bool StopRequested(std::chrono::milliseconds timeout, bool userCancelToo);
  void Finish(std::uint32_t code, LLDError error);

  State m_State;
  std::thread m_Thread;
};

}  // namespace lld
