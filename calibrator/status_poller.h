// Runs the window's polls of a calibration or cleaning run on a thread of
// its own, one at a time, so a HAL that stops answering never holds the
// window: the answer comes back to the window's thread as a queued call.
#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "calibrator/hal_wrapper.h"

namespace calibrator {

class StatusPoller {
 public:
  // `answered` runs on `receiver`'s thread with the poll's result and status.
  using Answered = std::function<void(platform::HRESULT, std::uint32_t)>;
  StatusPoller(CHALWrapper* wrapper, QObject* receiver, Answered answered);
  // Waits for a poll still out (the HAL's call bound ends it).
  ~StatusPoller();
  StatusPoller(const StatusPoller&) = delete;
  StatusPoller& operator=(const StatusPoller&) = delete;

  // Starts a poll unless one is out; false when one is.
  bool Poll(bool cancel);
  // A poll has been sent and not yet answered.
  bool Waiting() const;
  // How long the poll out has waited for its answer; 0 without one.
  std::chrono::milliseconds OutFor() const;

 private:
  void Run();

  CHALWrapper* m_pWrapper;
  QObject* m_pReceiver;  // owns this poller, so outlives it
  Answered m_Answered;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Wake;
  bool m_bRequested = false;
  bool m_bCancel = false;
  bool m_bWaiting = false;
  std::chrono::steady_clock::time_point m_Sent;
  bool m_bStopping = false;
  std::thread m_Thread;
};

}  // namespace calibrator
