// The monitor's service frame: the control handler that turns disk arrivals
// and removals of scanner volumes into thread messages, and the service
// thread's loop that runs a sweep for them.
//
// Device events are counted as well as posted, so none is lost: not while a
// re-check's stop and start waits take and drop the thread's messages, and
// not before the loop runs (the loop's thread is the service thread, known
// before the first sweep). A sweep looks at the whole machine, so one sweep
// answers every event counted before it began: events queued during a sweep
// give one more sweep, not one each.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "monitor/monitor_seams.h"
#include "platform/com/remote/local_server.h"
#include "platform/service/service_status.h"
#include "platform/sync/kernel_objects.h"

namespace monitor {

inline constexpr const char* kServiceName = "DUNE9XMonitor";
inline constexpr std::uint32_t WM_DUNE9X_DEVICE_CHANGE = 0x1511;
// Stop, pause and continue, shutdown, hardware-profile change, power event, session change.
inline constexpr std::uint32_t kAcceptedControls = 0xE7;
inline constexpr std::uint32_t kLoopWaitMs = 2000;

// The service status, reported from the service thread and the handler.
class StatusReport {
 public:
  using Sink = std::function<void(const platform::ServiceStatus&)>;
  explicit StatusReport(Sink sink) : sink_(std::move(sink)) {}
  void Report(std::uint32_t state, std::uint32_t exit_code = 0);
  void ReportAgain();
  std::uint32_t State() const;

 private:
  mutable std::mutex mutex_;
  Sink sink_;
  platform::ServiceStatus status_;
};

class MonitorService {
 public:
  // `sweep` runs one EnumerateDevices; `event` writes an event-log line.
  MonitorService(const ScannerLookups& naming, std::function<void()> sweep, const platform::Event& stop_event,
                 StatusReport& status, std::function<void(const std::string&)> event);

  // Records the calling thread (given its queue) as the loop's thread.
  void SetLoopThread();

  // The service control handler (dispatcher thread).
  std::uint32_t HandlerEx(std::uint32_t dwControl, std::uint32_t dwEventType, std::span<const std::uint8_t> eventData);
  bool ConsoleHandlerRoutine(std::uint32_t dwCtrlType);

  // A sweep covering every event counted so far.
  void Sweep();
  // Runs until WM_QUIT or the stop event, serving `server`'s calls (if any)
  // between sweeps.
  void RunMessageLoop(std::uint32_t wait_ms = kLoopWaitMs, platform::remote::LocalServer* server = nullptr);
  // Work the loop runs between its turns (the recovery of crashed
  // services); none by default. It runs at once when `wake` is set, when the
  // ms it returned have passed, and at the latest a loop's wait after its
  // last run, however many messages come meanwhile.
  void SetIdleWork(std::function<std::uint32_t()> idle, const platform::Event* wake = nullptr) {
    m_Idle = std::move(idle);
    m_IdleWake = wake;
  }

  // Device events counted and not yet answered by a sweep.
  bool SweepPending() const { return m_nEvents.load() != m_nSwept; }

 private:
  const ScannerLookups& m_Naming;
  std::function<void()> m_Sweep;
  const platform::Event& m_hStopEvent;
  StatusReport& m_Status;
  std::function<void(const std::string&)> m_Event;
  std::function<std::uint32_t()> m_Idle;
  const platform::Event* m_IdleWake = nullptr;
  std::atomic<std::uint32_t> m_dwLoopThreadId{0};
  std::atomic<std::uint64_t> m_nEvents{0};
  std::uint64_t m_nSwept = 0;  // service thread only
};

}  // namespace monitor
