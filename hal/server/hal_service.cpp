// ServiceMain, RegisterHandlers and the serving of the coclass in both modes.
#include "hal/server/hal_service.h"

#include <functional>
#include <memory>

#include "hal/buttons/background_scanner.h"
#include "hal/remote/imrvhal_marshal.h"
#include "hal/scanner/hal_scanner_coclass.h"
#include "hal/server/device_values.h"
#include "hal/server/message_loop.h"
#include "hal/server/service_events.h"
#include "hal/usb_serial/usb_serial_number.h"
#include "platform/com/class_registry.h"
#include "platform/com/server_module.h"
#include "platform/devices/device_notifications.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_host.h"

namespace hal {

namespace {

using namespace platform;

// The local server ends this long after its last object is released.
constexpr std::uint32_t kIdleExitMs = 5000;
// The controls the service accepts: stop, pause and continue, shutdown,
// hardware-profile changes, power and session events.
constexpr std::uint32_t kAcceptedControls = 0xE7;
constexpr GUID kImagingClass = guid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");

ScannerSettings settings_of(const DeviceValues& values) {
  ScannerSettings settings;
  settings.symbolic_name = values.symbolic_name;
  settings.lld_name = std::string(kHalLldName);
  settings.firmware_updater = values.firmware_updater;
  return settings;
}

ServiceEventsIdentity events_identity(const HalIdentity& identity, const DeviceValues& values) {
  return {identity.hal_name, identity.device_key_path, values.symbolic_name, values.device_instance_id};
}

std::uint32_t read_no_button_poll() {
  RegistryKey key;
  std::uint32_t value = 0;
  if (RegistryKey::predefined(RootKey::LocalMachine).open("software\\kestrelon\\MRV", kKeyRead, key) == kErrorSuccess) {
    key.get_dword("NoButtonPoll", value);
  }
  return value;
}

// Serves the instance's coclass on this thread until the loop ends;
// `listening` runs once clients can reach it.
std::uint32_t serve_coclass(const HalIdentity& identity, CMRVHALServiceModule& module, DeviceValues& values,
                            const Event& stop_event, CHALServiceEvents& events, std::uint32_t idle_timeout_ms,
                            const std::function<void()>& listening) {
  register_imrvhal_marshaler();
  ServerUsage usage;
  CMRVHALServiceModule* served = &module;
  CHALServiceEvents* notices = &events;
  ComPtr<ClassFactory> factory = make_com_object<ClassFactory>(usage, [served, notices](const IID& iid, void** object) {
    // A device-on event this HAL could not make at its start is made for
    // the client now, or its adapter would find no device.
    notices->RetryDeviceOnEvent();
    return query_out(make_com_object<CHALScanner>(served), iid, object);
  });
  std::uint32_t cookie = 0;
  HRESULT hr = CoRegisterClassObject(identity.row.clsid, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(hr)) return static_cast<std::uint32_t>(hr);

  std::uint32_t exit_code = 0;
  {
    remote::LocalServerOptions options;
    options.idle_timeout_ms = idle_timeout_ms;
    std::unique_ptr<remote::LocalServer> server = remote::LocalServer::start(identity.row.clsid, options, &hr);
    if (!server) {
      exit_code = static_cast<std::uint32_t>(hr);
    } else {
      if (listening) listening();
      MessageLoopHooks hooks;
      hooks.each_turn = [&] {
        events.DeliverPendingNotices();
        if (values.friendly_name.empty()) ReadDeviceKeyValue(identity.device_key_path, "FriendlyName", &values.friendly_name);
      };
      hooks.reap = [&] { module.ReapOrphanedScanners(); };
      hooks.thread_message = [&](const Message& message) { return events.DispatchNotice(message); };
      exit_code = RunMessageLoop(server.get(), stop_event, hooks);
    }
    // The server releases the objects still held on this thread, before the module goes.
  }
  CoRevokeClassObject(cookie);
  return exit_code;
}

// ServiceMain: the service's life from start-pending to stopped.
std::uint32_t ServiceMain(const HalIdentity& identity, DeviceValues& values, const Event& stop_event) {
  ensure_message_queue();
  CMRVHALServiceModule module(settings_of(values));
  CHALServiceEvents events(module, events_identity(identity, values), stop_event, true);
  events.SetLoopThread(message_thread_id());
  events.SetUsbSerialReader([](std::uint16_t vid, std::uint16_t pid, const std::string& driver_key) {
    return GetUsbSerialNumber(vid, pid, driver_key);
  });

  // RegisterHandlers.
  ServiceStatusHandle handle = register_service_ctrl_handler_ex(
      identity.hal_name, [&events](std::uint32_t opcode, std::uint32_t type, std::span<const std::uint8_t> data) {
        return events.HandlerEx(opcode, type, data);
      });
  if (handle == nullptr) {
    events.LogEvent("HandlerEx is not installed");
    return kErrorServiceCannotAcceptCtrl;
  }
  set_console_ctrl_handler([&events](std::uint32_t type) { return events.ConsoleHandlerRoutine(type); });
  // Whatever returns from here on, no handler call outlives what it uses.
  struct HandlersGone {
    const std::string& name;
    ~HandlersGone() {
      set_console_ctrl_handler(nullptr);
      register_service_ctrl_handler_ex(name, nullptr);
    }
  } handlers_gone{identity.hal_name};
  std::unique_ptr<DeviceNotification> notification = register_device_notification(handle, kImagingClass);
  if (!notification) {
    events.LogEvent("DeviceNotificationHandler is not installed");
    return kErrorServiceCannotAcceptCtrl;
  }
  std::uint32_t exit_code = 0;
  events.SetStatusReporter([handle, &exit_code](std::uint32_t state) {
    ServiceStatus status;
    status.current_state = state;
    status.controls_accepted = state == kServiceStopped ? 0 : kAcceptedControls;
    status.win32_exit_code = state == kServiceStopped ? exit_code : 0;
    set_service_status(handle, status);
  });
  events.ReportStatus(kServiceStartPending);

  const bool button_poll = read_no_button_poll() != kNoButtonPoll;
  events.CreateDeviceOnEvent();
  const bool online = events.IsOnLine();
  if (online) events.SetDeviceOn(true);
  if (button_poll) {
    BackgroundOptions options;
    // Read afresh each time: the loop may learn it while the button thread runs.
    options.friendly_name = [key = identity.device_key_path] {
      std::string name;
      ReadDeviceKeyValue(key, "FriendlyName", &name);
      return name;
    };
    // The adapter opens no device without the device-on event: one this
    // HAL could not make at its start is made for the poll too, so a press
    // is heard once there is room, before any client connects.
    options.before_open = [&events] { events.RetryDeviceOnEvent(); };
    module.SetBackgroundScanner(std::make_unique<CMRVHALBackgroundScanner>(module, std::move(options)));
    if (online) module.GetBackgroundScanner()->SessionStateChanged(kDbtDeviceArrival);
  }

  exit_code = serve_coclass(identity, module, values, stop_event, events, kInfinite, [&events] {
    events.LogEvent("Service started");
    events.ReportStatus(kServiceRunning);
  });

  notification.reset();
  if (CMRVHALScannerBase* background = module.GetBackgroundScanner()) {
    background->SessionStateChanged(0);
    module.SetBackgroundScanner(nullptr);
  }
  events.CloseDeviceOnEvent();
  events.ReportStatus(kServiceStopped);
  return exit_code;
}

}  // namespace

DeviceValues ReadStartDeviceValues(const HalIdentity& identity) {
  DeviceValues values;
  ReadDeviceKeyValue(identity.device_key_path, "FIRMWARE_UPDATER", &values.firmware_updater);
  ReadDeviceKeyValue(identity.device_key_path, "FriendlyName", &values.friendly_name);
  ReadDeviceKeyValue(identity.device_key_path, "SymbolicName", &values.symbolic_name);
  ReadDeviceKeyValue(identity.device_key_path, "DeviceInstanceID", &values.device_instance_id);
  return values;
}

std::uint32_t RunHalService(const HalIdentity& identity, DeviceValues& values, const Event& stop_event) {
  std::uint32_t exit_code = 0;
  Win32Error error = run_service_dispatcher(identity.hal_name, [&](const std::vector<std::string>&) {
    exit_code = ServiceMain(identity, values, stop_event);
  });
  return error != kErrorSuccess ? error : exit_code;
}

std::uint32_t RunHalLocalServer(const HalIdentity& identity, DeviceValues& values, const Event& stop_event) {
  CMRVHALServiceModule module(settings_of(values));
  CHALServiceEvents events(module, events_identity(identity, values), stop_event, false);
  ensure_message_queue();
  events.SetLoopThread(message_thread_id());
  // Without the device-on event the adapter opens no device: a local server
  // keeps it too, and follows the scanner's plugs itself.
  events.CreateDeviceOnEvent();
  events.SetDeviceOn(events.IsOnLine());
  std::unique_ptr<DeviceInterfaceWatcher> watcher;
  // Also when the event could not be made yet: a later client makes it.
  if (events.NamesDeviceOnEvent()) {
    watcher = DeviceInterfaceWatcher::start(MachineRoot::current(), std::string(kImagingClassGuid),
                                            [&events](std::uint32_t type, const DeviceInterface& device) {
                                              events.DeviceInterfaceEvent(type, device.symbolic_name);
                                            });
  }
  std::uint32_t exit_code = serve_coclass(identity, module, values, stop_event, events, kIdleExitMs, nullptr);
  watcher.reset();
  return exit_code;
}

}  // namespace hal
