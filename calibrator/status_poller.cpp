/*
 * A worker thread sleeps until Poll leaves a request, calls the wrapper with the mutex released
 * and queues the answer to the receiver's thread. The mutex guards the flags and the send time. A
 * poll counts as out until its queued answer runs, so Poll refuses another until then and requests
 * never pile up.
 */
#include "calibrator/status_poller.h"

#include <QMetaObject>

namespace calibrator {

// m_Thread is declared last in the class, so all that Run uses is built before the thread starts.
StatusPoller::StatusPoller(CHALWrapper* wrapper, QObject* receiver, Answered answered)
    : m_pWrapper(wrapper), m_pReceiver(receiver), m_Answered(std::move(answered)), m_Thread([this] { Run(); }) {}

StatusPoller::~StatusPoller() {
  {
    std::lock_guard<std::mutex> hold(m_Mutex);
    // Set under the mutex so that Run cannot miss it between testing its condition and going to
    // sleep.
    m_bStopping = true;
  }
  m_Wake.notify_all();
  m_Thread.join();
}

bool StatusPoller::Poll(bool cancel) {
  {
    std::lock_guard<std::mutex> hold(m_Mutex);
    if (m_bWaiting || m_bStopping) return false;
    m_bWaiting = true;
    m_Sent = std::chrono::steady_clock::now();
    m_bRequested = true;
    m_bCancel = cancel;
  }
  m_Wake.notify_all();
  return true;
}

bool StatusPoller::Waiting() const {
  std::lock_guard<std::mutex> hold(m_Mutex);
  return m_bWaiting;
}

std::chrono::milliseconds StatusPoller::OutFor() const {
  std::lock_guard<std::mutex> hold(m_Mutex);
  if (!m_bWaiting) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_Sent);
}

void StatusPoller::Run() {
  std::unique_lock<std::mutex> hold(m_Mutex);
  for (;;) {
    m_Wake.wait(hold, [this] { return m_bRequested || m_bStopping; });
    if (m_bStopping) return;
    m_bRequested = false;
    const bool cancel = m_bCancel;
    // Released for the call, so Waiting and OutFor return at once however long the HAL takes.
    hold.unlock();
    std::uint32_t status = 0;
    const platform::HRESULT hr = m_pWrapper->GetOperationStatus(cancel, &status);
    hold.lock();
    // The window learns of the answer on its own thread; one that went in
    // the meantime gets nothing.
    if (m_bStopping) return;
    QMetaObject::invokeMethod(
        m_pReceiver,
        [this, hr, status] {
          {
            std::lock_guard<std::mutex> done(m_Mutex);
            // Cleared before the callback, which runs outside the lock and may therefore call Poll
            // again.
            m_bWaiting = false;
          }
          m_Answered(hr, status);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace calibrator
