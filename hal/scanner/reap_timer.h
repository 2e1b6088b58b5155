// The reaping tick: every interval (2 s in the service) the module reaps the
// objects of clients that have ended, until the timer is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace hal {

class CMRVHALServiceModule;

class ReapTimer {
 public:
  static constexpr std::chrono::milliseconds kDefaultInterval{2000};

  ReapTimer(CMRVHALServiceModule& module, std::chrono::milliseconds interval = kDefaultInterval);
  ~ReapTimer();
  ReapTimer(const ReapTimer&) = delete;
  ReapTimer& operator=(const ReapTimer&) = delete;

 private:
  void Run();

  CMRVHALServiceModule& m_Module;
  const std::chrono::milliseconds m_Interval;
  std::mutex m_csStop;
  std::condition_variable m_Stop;
  bool m_bStopping = false;
  std::thread m_Thread;
};

}  // namespace hal
