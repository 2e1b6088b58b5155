// HandlerEx, the console handler and the service thread's loop.
#include "monitor/monitor_service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "install/sysutil/trace_log.h"
#include "platform/devices/device_broadcast.h"
#include "platform/devices/device_notifications.h"
#include "platform/sync/message_queue.h"

namespace monitor {

namespace {

using namespace platform;

constexpr GUID GUID_DEVINTERFACE_DISK = guid("{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}");

}  // namespace

void StatusReport::Report(std::uint32_t state, std::uint32_t exit_code) {
  std::lock_guard lock(mutex_);
  status_.current_state = state;
  status_.controls_accepted = state == kServiceStopped ? 0 : kAcceptedControls;
  status_.win32_exit_code = exit_code;
  status_.check_point = 0;
  status_.wait_hint = 0;
  if (sink_) sink_(status_);
}

void StatusReport::ReportAgain() {
  std::lock_guard lock(mutex_);
  if (sink_) sink_(status_);
}

std::uint32_t StatusReport::State() const {
  std::lock_guard lock(mutex_);
  return status_.current_state;
}

MonitorService::MonitorService(const ScannerLookups& naming, std::function<void()> sweep, const Event& stop_event,
                               StatusReport& status, std::function<void(const std::string&)> event)
    : m_Naming(naming), m_Sweep(std::move(sweep)), m_hStopEvent(stop_event), m_Status(status), m_Event(std::move(event)) {}

void MonitorService::SetLoopThread() {
  ensure_message_queue();
  m_dwLoopThreadId = message_thread_id();
}

std::uint32_t MonitorService::HandlerEx(std::uint32_t dwControl, std::uint32_t dwEventType,
                                       std::span<const std::uint8_t> eventData) {
  switch (dwControl) {
    case kServiceControlStop:
      m_Status.Report(kServiceStopPending);
      post_thread_message(m_dwLoopThreadId, kWmQuit, 0, 0);
      m_hStopEvent.set();
      return kErrorSuccess;
    case kServiceControlPause:
    case kServiceControlContinue:
      return kErrorSuccess;
    case kServiceControlInterrogate:
      m_Status.ReportAgain();
      return kErrorSuccess;
    case kServiceControlShutdown:
      m_hStopEvent.set();
      return kErrorSuccess;
    case kServiceControlDeviceEvent:
      break;
    case kServiceControlPowerEvent:
    case kServiceControlSessionChange:
      return kErrorSuccess;
    default:
      return kErrorCallNotImplemented;
  }

  if (eventData.empty()) return kErrorSuccess;
  const std::optional<DeviceBroadcast> broadcast = decode_device_broadcast(eventData);
  if (!broadcast || broadcast->device_type != kDbtDevtypDeviceInterface ||
      !(broadcast->class_guid == GUID_DEVINTERFACE_DISK)) {
    return kErrorSuccess;
  }
  bool bNoSerialNumber = false;
  const std::string name = m_Naming.ImagingDeviceSymbolicNameFromVolumeInstanceId(broadcast->name, bNoSerialNumber);
  if (name.empty()) return kErrorSuccess;
  if (dwEventType != kDbtDeviceArrival && dwEventType != kDbtDeviceQueryRemoveFailed &&
      dwEventType != kDbtDeviceRemoveComplete) {
    return kErrorSuccess;
  }
  sysutil::WriteTraceLog("PostThreadMessage WM_DUNE9X_DEVICE_CHANGE: '%s' %08X", name.c_str(), dwEventType);
  // Counted first: the message may be taken and dropped by a wait that
  // pumps messages, the count stays.
  m_nEvents.fetch_add(1);
  post_thread_message(m_dwLoopThreadId, WM_DUNE9X_DEVICE_CHANGE, dwEventType, 0);
  return kErrorSuccess;
}

bool MonitorService::ConsoleHandlerRoutine(std::uint32_t dwCtrlType) {
  char text[64];
  std::snprintf(text, sizeof text, "ConsoleHandlerRoutine dwCtrlType:%08X", dwCtrlType);
  m_Event(text);
  if (dwCtrlType != 5) return false;  // CTRL_LOGOFF_EVENT
  m_Event("CTRL_LOGOFF_EVENT");
  return true;
}

void MonitorService::Sweep() {
  m_nSwept = m_nEvents.load();
  m_Sweep();
}

void MonitorService::RunMessageLoop(std::uint32_t wait_ms, platform::remote::LocalServer* server) {
  SetLoopThread();
  const WaitHandle* handles[] = {&m_hStopEvent, m_IdleWake};
  const std::span<const WaitHandle* const> waited(handles, m_IdleWake != nullptr ? 2 : 1);
  using Clock = std::chrono::steady_clock;
  const auto at_most = [wait_ms](std::uint32_t ms) { return std::chrono::milliseconds(std::min(ms, wait_ms)); };
  // A service that crashed while no monitor ran is looked at first.
  auto idle_due = Clock::now();
  for (;;) {
    // Every queued message in one turn: a device message only wakes the
    // loop, the count says whether a sweep is due.
    bool quit = false;
    Message message;
    while (peek_message(message, PeekRemove::kRemove)) {
      if (message.message == kWmQuit) {
        quit = true;
        break;
      }
      if (server != nullptr && server->dispatch(message)) continue;
      if (message.message != WM_DUNE9X_DEVICE_CHANGE) dispatch_message(message);
    }
    if (quit) return;
    // Due idle work runs between messages too: a steady stream of them
    // never puts it off.
    if (m_Idle && Clock::now() >= idle_due) {
      const std::uint32_t again_ms = m_Idle();
      idle_due = Clock::now() + at_most(again_ms);
    }
    if (SweepPending()) {
      // A stop that came while the last sweep ran ends the loop before the next.
      if (wait_for_single_object(m_hStopEvent, 0) == kWaitObject0) return;
      Sweep();
      continue;
    }
    // A re-check's waits drop thread messages, a server's wake-up among them.
    if (server != nullptr) server->drain();
    std::uint32_t timeout_ms = wait_ms;
    if (m_Idle) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(idle_due - Clock::now()).count();
      timeout_ms = static_cast<std::uint32_t>(std::clamp<long long>(left, 0, wait_ms));
    }
    const WaitCode woke = msg_wait_for_multiple_objects(waited, false, timeout_ms, kQsAllInput);
    if (woke == kWaitObject0) return;
    if (woke == kWaitObject0 + 1 && m_IdleWake != nullptr) idle_due = Clock::now();
  }
}

}  // namespace monitor
