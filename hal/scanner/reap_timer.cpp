// The reaping tick.
#include "hal/scanner/reap_timer.h"

#include "hal/scanner/service_module.h"

namespace hal {

// Runs reaping on a thread of its own, paced by a timed wait that the destructor ends early by
// setting the flag, notifying and joining.
ReapTimer::ReapTimer(CMRVHALServiceModule& module, std::chrono::milliseconds interval)
    : m_Module(module), m_Interval(interval), m_Thread([this] { Run(); }) {}

ReapTimer::~ReapTimer() {
  {
    std::lock_guard lock(m_csStop);
    m_bStopping = true;
  }
  m_Stop.notify_all();
  m_Thread.join();
}

void ReapTimer::Run() {
  std::unique_lock lock(m_csStop);
  while (!m_Stop.wait_for(lock, m_Interval, [this] { return m_bStopping; })) {
    // Released while reaping, so the destructor can set the flag without waiting for a reap to
    // finish.
    lock.unlock();
    m_Module.ReapOrphanedScanners();
    lock.lock();
  }
}

}  // namespace hal
