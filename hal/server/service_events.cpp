// The HAL's device, power, session and console events.
#include "hal/server/service_events.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client/object_trouble.h"
#include "hal/server/device_on_event.h"
#include "hal/server/device_values.h"
#include "platform/devices/device_broadcast.h"
#include "platform/devices/device_notifications.h"
#include "platform/devices/device_tree.h"
#include "platform/registry/registry_key.h"
#include "platform/service/event_log.h"
#include "platform/text/case_fold.h"

namespace hal {

namespace {

using namespace platform;

// Turns service controls, device broadcasts and console signals into the state of the device-on
// event, notices for the scanner objects and the end of the message loop. HandlerEx sorts the
// controls; a device broadcast goes on to DeviceInterfaceEvent, which checks that the name is this
// scanner's before it changes anything. Notices wait in a queue under m_NoticeMutex until the loop
// thread delivers them, and the device-on event is used under m_DeviceOnMutex. Neither lock is
// taken while the other is held. SetLoopThread has to come before the first notice that should be
// queued; until then notices run on the caller's thread.
constexpr GUID kImagingClass = guid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
// Event-log texts are cut to this many characters.
constexpr std::size_t kEventTextLimit = 255;

// Indexed by the session event type less 1: type 7 reads entry 6, WTS_SESSION_LOCK.
const char* const kSessionEventNames[] = {"WTS_CONSOLE_CONNECT", "WTS_CONSOLE_DISCONNECT", "WTS_REMOTE_CONNECT",
                                          "WTS_REMOTE_DISCONNECT", "WTS_SESSION_LOGON", "WTS_SESSION_LOGOFF",
                                          "WTS_SESSION_LOCK", "WTS_SESSION_UNLOCK"};

}  // namespace

// The module and the stop event are held by reference, so both must outlive this object.
CHALServiceEvents::CHALServiceEvents(CMRVHALServiceModule& module, ServiceEventsIdentity identity,
                                     const Event& stop_event, bool service)
    : m_Module(module), m_Identity(std::move(identity)), m_StopEvent(stop_event), m_bService(service) {}

void CHALServiceEvents::LogEvent(const std::string& text, std::uint16_t type) {
  const std::string cut = text.substr(0, kEventTextLimit);
  report_event(m_Identity.service_name, type, cut);
  if (!m_bService) std::printf("%s\n", cut.c_str());
}

void CHALServiceEvents::ReportStatus(std::uint32_t state) {
  // Kept even without a reporter, because an interrogate request answers with this last state.
  m_dwState = state;
  if (m_fnReport) m_fnReport(state);
}

void CHALServiceEvents::CreateDeviceOnEvent() {
  std::lock_guard<std::mutex> hold(m_DeviceOnMutex);
  MakeDeviceOnEventLocked();
}

void CHALServiceEvents::RetryDeviceOnEvent() {
  std::lock_guard<std::mutex> hold(m_DeviceOnMutex);
  // Makes the call cheap for each new client: work is done only after a failed attempt, not when
  // the event exists or was closed.
  if (!m_bDeviceOnPending) return;
  if (!MakeDeviceOnEventLocked()) return;
  KES_LOG_INFO("CreateEvent succeeded on a later try");
  LogEvent("The scanner's device-on event is made: its clients are served again");
  // Arrivals and removals meanwhile set nothing: ask the machine now. Under
  // the lock, so a notice that follows lands after this.
  if (IsOnLine()) m_DeviceOnEvent.set();
}

bool CHALServiceEvents::MakeDeviceOnEventLocked() {
  std::optional<std::string> name = DeviceOnEventName(m_Identity.symbolic_name);
  // A name that gives no event is not a failure to retry, so the pending flag stays as it was and
  // nothing is logged.
  if (!name) return false;
  // Created for the machine root's owner and group (never for everyone):
  // whoever could reset it could keep every client from the scanner.
  Created<Event> created = Event::create(EventReset::kManual, false, *name);
  if (!created.ok()) {
    // Tried again at each new client and each open of the button poll: said
    // once, in the event log with its cause, whoever started this HAL (the
    // monitor, the service manager, a client's activation).
    if (!m_bDeviceOnPending) {
      KES_LOG_ERROR("CreateEvent %s FAILED with error %08X", name->c_str(), created.error);
      const std::optional<std::string> cause = mainjob::ObjectTrouble(created.error, MachineRoot::current());
      LogEvent("The scanner's device-on event cannot be made; no client finds the scanner until it is, once this "
               "is put right: " + (cause ? *cause : describe_win32_error(created.error)),
               kEventlogErrorType);
    }
    // Set after the test above, so the first failure is logged and later ones stay quiet until a
    // success clears the flag.
    m_bDeviceOnPending = true;
    return false;
  }
  // An event left set by a HAL before this one says nothing of the scanner now.
  if (created.already_existed) created.object.reset();
  m_DeviceOnEvent = std::move(created.object);
  m_bDeviceOnPending = false;
  return true;
}

void CHALServiceEvents::CloseDeviceOnEvent() {
  std::lock_guard<std::mutex> hold(m_DeviceOnMutex);
  // Assigning an empty event gives up the held one; from here HasDeviceOnEvent is false and
  // SetDeviceOn does nothing.
  m_DeviceOnEvent = Event();
  // Closed for good: no later client makes it again.
  m_bDeviceOnPending = false;
}

bool CHALServiceEvents::HasDeviceOnEvent() const {
  std::lock_guard<std::mutex> hold(m_DeviceOnMutex);
  return m_DeviceOnEvent.valid();
}

bool CHALServiceEvents::NamesDeviceOnEvent() const { return DeviceOnEventName(m_Identity.symbolic_name).has_value(); }

void CHALServiceEvents::SetDeviceOn(bool on) {
  std::lock_guard<std::mutex> hold(m_DeviceOnMutex);
  // A change that comes while the event is missing is dropped here; RetryDeviceOnEvent makes up
  // for it by asking IsOnLine.
  if (!m_DeviceOnEvent.valid()) return;
  if (on) {
    m_DeviceOnEvent.set();
  } else {
    m_DeviceOnEvent.reset();
  }
}

// Walks the imaging interfaces present now and compares the SymbolicName in each one's driver key
// with ours, ignoring case. An interface whose key or value cannot be read is skipped, while a
// failed listing counts as off line.
bool CHALServiceEvents::IsOnLine() {
  KES_LOG_INFO("CMRVHALScannerServiceModuleT::IsOnLine Entered.");
  std::vector<DeviceInterface> devices;
  Win32Error error = present_device_interfaces(MachineRoot::current(), kImagingClassGuid, devices);
  if (error != kErrorSuccess) {
    KES_LOG_ERROR("SetupDiGetClassDevs FAILED with error %08X", error);
    return false;
  }
  for (std::size_t index = 0; index < devices.size(); ++index) {
    RegistryKey key;
    error = RegistryKey::predefined(RootKey::LocalMachine).open(driver_key_path(devices[index]), kKeyRead, key);
    if (error != kErrorSuccess) {
      KES_LOG_ERROR("SetupDiOpenDevRegKey FAILED with error %08X dwIndex = %i", error, static_cast<int>(index));
      continue;
    }
    std::string symbolic;
    error = key.get_string("SymbolicName", symbolic);
    if (error != kErrorSuccess) {
      KES_LOG_ERROR("RegQueryValueEx FAILED with error %08X dwIndex = %i", error, static_cast<int>(index));
      continue;
    }
    KES_LOG_INFO("IsOnLine compare '%s' vs '%s' dwIndex = %i", symbolic.c_str(), m_Identity.symbolic_name.c_str(),
                 static_cast<int>(index));
    // An empty stored name must not match, even if the identity's own name is empty.
    if (!symbolic.empty() && iequals(symbolic, m_Identity.symbolic_name)) {
      KES_LOG_INFO("IsOnLine found our device '%s' dwIndex = %i", symbolic.c_str(), static_cast<int>(index));
      return true;
    }
  }
  return false;
}

void CHALServiceEvents::NotifyAllLLDs(std::uint32_t dwEventType) {
  // Read once, so that the test for zero and the post below use the same thread id.
  const std::uint32_t loop = m_dwLoopThread;
  if (loop == 0) {
    m_Module.NotifyAllLLDs(dwEventType);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(m_NoticeMutex);
    // When the queue is full the new notice is the one dropped; those already waiting keep their
    // order.
    if (m_PendingNotices.size() >= kMaxQueuedMessages) {
      KES_LOG_ERROR("NotifyAllLLDs: %u notices wait already, event %08X dropped",
                    static_cast<unsigned>(m_PendingNotices.size()), dwEventType);
      return;
    }
    m_PendingNotices.push_back(dwEventType);
  }
  // Only a wake-up: the notice stays queued here until the loop takes it.
  post_thread_message(loop, kWmNotifyAllLLDs, dwEventType, 0);
}

bool CHALServiceEvents::DispatchNotice(const Message& message) {
  if (message.message != kWmNotifyAllLLDs) return false;
  // One wake-up may deliver several notices; the wake-ups left over then find the queue empty and
  // still count as handled.
  DeliverPendingNotices();
  return true;
}

void CHALServiceEvents::DeliverPendingNotices() {
  std::deque<std::uint32_t> notices;
  {
    std::lock_guard<std::mutex> hold(m_NoticeMutex);
    // The whole queue is taken under the lock and delivered outside it. A notice raised during
    // delivery can thus be queued without a deadlock on this non-recursive mutex, and waits for
    // the next turn.
    notices.swap(m_PendingNotices);
  }
  for (std::uint32_t type : notices) m_Module.NotifyAllLLDs(type);
}

bool CHALServiceEvents::IsOurDevice(const std::string& name) const {
  const bool usb = name.find("USB") != std::string::npos || name.find("usb") != std::string::npos;
  if (usb && iequals(name, m_Identity.symbolic_name)) return true;
  // Without an instance ID the symbolic name above is the only way to match.
  if (m_Identity.device_instance_id.empty()) return false;
  if (iequals(name, m_Identity.device_instance_id)) return true;
  // An installed scanner's notices name the interface of its imaging node
  // ("\\?\root#image#0000#{...}"), whose node is DeviceInstanceID.
  const std::string instance = instance_id_of(name);
  return !instance.empty() && iequals(instance, m_Identity.device_instance_id);
}

void CHALServiceEvents::RefreshSerialNumber() {
  // Lower case lets the search and the literal parts of the scan pattern match a name in either
  // case.
  const std::string symbolic = ascii_lower(m_Identity.symbolic_name);
  const std::size_t at = symbolic.find("vid_");
  if (at == std::string::npos || !m_fnSerialReader) return;
  unsigned vid = 0;
  unsigned pid = 0;
  // "vid_1234&pid_5678" is exactly 17 characters, so nothing after four-digit ids reaches the
  // scan.
  const std::string ids = symbolic.substr(at, 17);
  // %X takes more than four digits: "vid_12345&pid_678" scans, but 0x12345 is over 0xFFFF and is
  // refused before the casts could cut it.
  if (std::sscanf(ids.c_str(), "vid_%X&pid_%X", &vid, &pid) != 2 || vid > 0xFFFF || pid > 0xFFFF) return;
  const std::size_t brace = m_Identity.device_key_path.find('{');
  // The driver key is the path from its first brace on: "...\{class}\0003" gives "{class}\0003",
  // and a path without a brace gives an empty string.
  const std::string driver_key = brace == std::string::npos ? std::string() : m_Identity.device_key_path.substr(brace);
  const std::string serial = m_fnSerialReader(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid), driver_key);
  std::string stored;
  ReadDeviceKeyValue(m_Identity.device_key_path, "SerialNumber", &stored);
  // An empty serial keeps the stored value, and a difference in case alone causes no write. When
  // nothing could be read, any serial found is stored.
  if (!serial.empty() && !iequals(serial, stored)) {
    WriteDeviceKeyValue(m_Identity.device_key_path, "SerialNumber", ascii_lower(serial));
  }
}

void CHALServiceEvents::DeviceInterfaceEvent(std::uint32_t dwEventType, const std::string& name) {
  if (name.empty() || !IsOurDevice(name)) return;
  switch (dwEventType) {
    case kDbtDeviceArrival:
      // The serial is refreshed before the event is set, and the event before the notice goes out,
      // so whoever reacts to either finds the earlier steps done.
      RefreshSerialNumber();
      SetDeviceOn(true);
      NotifyAllLLDs(dwEventType);
      break;
    case kDbtDeviceQueryRemoveFailed:
      // The removal was refused: the device stays, and so does its event.
      NotifyAllLLDs(dwEventType);
      break;
    case kDbtDeviceRemoveComplete:
      SetDeviceOn(false);
      NotifyAllLLDs(dwEventType);
      break;
    default:
      break;
  }
}

std::uint32_t CHALServiceEvents::HandlerEx(std::uint32_t dwOpcode, std::uint32_t dwEventType,
                                           std::span<const std::uint8_t> eventData) {
  KES_LOG_INFO("DWORD dwOpcode = 0x%08X,  DWORD dwEventType = 0x%08X, LPVOID lpEventData = 0x%08X", dwOpcode,
               dwEventType, static_cast<unsigned>(eventData.size()));
  std::uint32_t rc = 0;
  switch (dwOpcode) {
    case kServiceControlStop:
      // Queued before WM_QUIT, so that its wake-up lies ahead of the quit message. The stop event
      // set last ends the loop even if a nested message wait has swallowed WM_QUIT.
      NotifyAllLLDs(0);
      ReportStatus(kServiceStopPending);
      if (m_dwLoopThread != 0) post_thread_message(m_dwLoopThread, kWmQuit, 0, 0);
      m_StopEvent.set();
      break;
    case kServiceControlPause:
    case kServiceControlContinue:
      break;
    case kServiceControlInterrogate:
      ReportStatus(m_dwState);
      break;
    case kServiceControlShutdown:
      m_StopEvent.set();
      break;
    // These controls get the same answer as unknown ones, but without the "Bad service request"
    // entry.
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      rc = kErrorCallNotImplemented;
      break;
    case kServiceControlDeviceEvent: {
      std::optional<DeviceBroadcast> broadcast = decode_device_broadcast(eventData);
      // Other device types and classes, and data that does not decode, are ignored and still
      // answered with 0.
      if (broadcast && broadcast->device_type == kDbtDevtypDeviceInterface && broadcast->class_guid == kImagingClass) {
        DeviceInterfaceEvent(dwEventType, broadcast->name);
      }
      break;
    }
    case kServiceControlPowerEvent:
      if (dwEventType == kPbtApmSuspend || dwEventType == kPbtApmResumeCritical || dwEventType == kPbtApmResumeAutomatic) {
        // The offset keeps power types apart from session types: a critical resume (6) goes out as
        // 0x4006, a session logoff as 6.
        NotifyAllLLDs(0x4000 + dwEventType);
      }
      break;
    case kServiceControlSessionChange:
      // The range check guards the name table. Types 3 and 4, the remote connect and disconnect,
      // are logged but not passed on to the scanner objects.
      if (dwEventType >= 1 && dwEventType <= 8) {
        LogEvent(kSessionEventNames[dwEventType - 1]);
        if (dwEventType != 3 && dwEventType != 4) NotifyAllLLDs(dwEventType);
      }
      break;
    default:
      LogEvent("Bad service request");
      rc = kErrorCallNotImplemented;
      break;
  }
  KES_LOG_INFO("rc = 0x%08X", rc);
  return rc;
}

bool CHALServiceEvents::ConsoleHandlerRoutine(std::uint32_t dwCtrlType) {
  char text[64];
  std::snprintf(text, sizeof text, "ConsoleHandlerRoutine dwCtrlType:%08X", dwCtrlType);
  LogEvent(text);
  // Returning true marks the logoff as handled, so the default handler does not end the process;
  // other signals go on to the next handler.
  if (dwCtrlType == 5) {
    LogEvent("CTRL_LOGOFF_EVENT");
    return true;
  }
  return false;
}

}  // namespace hal
