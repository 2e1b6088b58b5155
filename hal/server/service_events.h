// What the HAL does about its scanner's and the machine's events: the
// device-on event, the presence test, the service control handler's table
// (stop, shutdown, interrogate, device, power and session events) and the
// console handler. Notices for the scanner objects go to the message loop's
// thread, which serves every client call, so no notice runs on an adapter
// handle while that handle serves a call.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "common/logging/log_client.h"
#include "hal/scanner/service_module.h"
#include "platform/service/event_log.h"
#include "platform/service/service_status.h"
#include "platform/sync/kernel_objects.h"
#include "platform/sync/message_queue.h"

namespace hal {

// The message that carries a notice to the loop thread (wparam: the type).
inline constexpr std::uint32_t kWmNotifyAllLLDs = platform::kWmUser + 0x106;

inline constexpr std::uint32_t kPbtApmSuspend = 4;
inline constexpr std::uint32_t kPbtApmResumeCritical = 6;
inline constexpr std::uint32_t kPbtApmResumeAutomatic = 18;

struct ServiceEventsIdentity {
  std::string service_name;  // HAL_NAME
  std::string device_key_path;
  std::string symbolic_name;
  std::string device_instance_id;
};

// The USB serial number of the device with these ids whose driver key is
// `driver_key`; empty when none is found.
using UsbSerialReader = std::function<std::string(std::uint16_t vid, std::uint16_t pid, const std::string& driver_key)>;

class CHALServiceEvents {
  DUNE9X_LOGGING_BLOCK("CMRVHALScannerServiceModule")

 public:
  CHALServiceEvents(CMRVHALServiceModule& module, ServiceEventsIdentity identity, const platform::Event& stop_event,
                    bool service);
  CHALServiceEvents(const CHALServiceEvents&) = delete;
  CHALServiceEvents& operator=(const CHALServiceEvents&) = delete;
  virtual ~CHALServiceEvents() = default;

  void SetUsbSerialReader(UsbSerialReader reader) { m_fnSerialReader = std::move(reader); }
  // Where notices and WM_QUIT go: the thread that runs the message loop.
  void SetLoopThread(std::uint32_t thread_id) { m_dwLoopThread = thread_id; }
  // How a state is reported (with the controls the HAL accepts).
  void SetStatusReporter(std::function<void(std::uint32_t state)> report) { m_fnReport = std::move(report); }
  void ReportStatus(std::uint32_t state);

  void CreateDeviceOnEvent();
  // At each new client and before each open of the button poll: an event
  // that could not be made at the start (a full /dev/shm) is made once
  // there is room, set as the scanner is then, so the adapter finds its device.
  void RetryDeviceOnEvent();
  void CloseDeviceOnEvent();
  bool HasDeviceOnEvent() const;
  // The scanner's name gives a device-on event (made yet or not).
  bool NamesDeviceOnEvent() const;
  void SetDeviceOn(bool on);
  bool IsOnLine();

  // The service control handler: NO_ERROR or ERROR_CALL_NOT_IMPLEMENTED.
  std::uint32_t HandlerEx(std::uint32_t dwOpcode, std::uint32_t dwEventType, std::span<const std::uint8_t> eventData);
  // An arrival or removal of the interface `name` (also without a service).
  void DeviceInterfaceEvent(std::uint32_t dwEventType, const std::string& name);
  bool ConsoleHandlerRoutine(std::uint32_t dwCtrlType);
  // On the loop thread: true when `message` was a notice's wake-up; every
  // notice handed over so far is delivered, in order.
  bool DispatchNotice(const platform::Message& message);
  // On the loop thread, each turn: a message wait inside a client call takes
  // and drops thread messages, so a notice must not depend on its wake-up.
  void DeliverPendingNotices();
  // Texts of the event log (also on standard output outside a service).
  void LogEvent(const std::string& text, std::uint16_t type = platform::kEventlogInformationType);

 private:
  // Under m_DeviceOnMutex: true once the event is made.
  bool MakeDeviceOnEventLocked();
  // Hands the notice to the loop thread, or delivers it here when no loop runs.
  void NotifyAllLLDs(std::uint32_t dwEventType);
  bool IsOurDevice(const std::string& name) const;
  void RefreshSerialNumber();

  CMRVHALServiceModule& m_Module;
  const ServiceEventsIdentity m_Identity;
  const platform::Event& m_StopEvent;
  const bool m_bService;
  // Made on the loop thread, set from the control handler's and the
  // watcher's threads.
  mutable std::mutex m_DeviceOnMutex;
  platform::Event m_DeviceOnEvent;
  // Its making failed and is tried again (and its failure said once).
  bool m_bDeviceOnPending = false;
  std::atomic<std::uint32_t> m_dwLoopThread{0};
  std::mutex m_NoticeMutex;
  std::deque<std::uint32_t> m_PendingNotices;
  std::atomic<std::uint32_t> m_dwState{platform::kServiceStartPending};
  UsbSerialReader m_fnSerialReader;
  std::function<void(std::uint32_t)> m_fnReport;
};

}  // namespace hal
