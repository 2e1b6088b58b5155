// WinMain and ServiceMain of the monitor.
#include "monitor/monitor_program.h"

#include <atomic>
#include <cstdio>

#include "common/util/path_setup.h"
#include "install/sysutil/trace_log.h"
#include "monitor/empty_class_server.h"
#include "monitor/monitor_registration.h"
#include "monitor/monitor_service.h"
#include "platform/service/event_log.h"
#include "platform/service/service_host.h"

namespace monitor {

namespace {

using namespace platform;

constexpr GUID GUID_DEVINTERFACE_DISK = guid("{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}");

void LogEvent(const std::string& text) {
  report_event(kServiceName, kEventlogInformationType, text.substr(0, 255));
}

}  // namespace

std::uint32_t ServiceMain(MachineSeams& machine, const MonitorSettings& settings, const Event& stop_event) {
  CDUNE9XMonitorModule module(settings, machine.Seams());
  std::atomic<ServiceStatusHandle> handle{nullptr};
  StatusReport status([&handle](const ServiceStatus& report) {
    if (ServiceStatusHandle h = handle.load()) set_service_status(h, report);
  });
  MonitorService service(machine.Lookups(), [&module] { module.EnumerateDevices(); }, stop_event, status, LogEvent);
  // The loop's thread is this one: known before any event can be posted.
  service.SetLoopThread();

  // RegisterHandlers.
  handle = register_service_ctrl_handler_ex(
      kServiceName, [&service](std::uint32_t control, std::uint32_t type, std::span<const std::uint8_t> data) {
        return service.HandlerEx(control, type, data);
      });
  if (handle.load() == nullptr) {
    LogEvent("HandlerEx is not installed");
    return kErrorServiceCannotAcceptCtrl;
  }
  set_console_ctrl_handler([&service](std::uint32_t type) { return service.ConsoleHandlerRoutine(type); });
  // Whatever returns from here on, no handler call outlives what it uses.
  struct HandlersGone {
    ~HandlersGone() {
      set_console_ctrl_handler(nullptr);
      register_service_ctrl_handler_ex(kServiceName, nullptr);
    }
  } handlers_gone;
  std::unique_ptr<DeviceNotification> notification = register_device_notification(handle.load(), GUID_DEVINTERFACE_DISK);
  if (!notification) {
    LogEvent("DeviceNotificationHandler GUID_DEVINTERFACE_DISK is not installed");
    return kErrorServiceCannotAcceptCtrl;
  }
  status.Report(kServiceStartPending);

  // A monitor ended during a re-check left the imaging services stopped.
  module.RestartServicesLeftStopped();
  // The first sweep, while start-pending; it finishes the device
  // installations an ended monitor or a failed one left.
  service.Sweep();
  // The class is served while the service runs; a class that cannot be
  // served leaves the monitor's own work alone.
  HRESULT served_hr = S_OK;
  std::unique_ptr<EmptyClassServer> served = EmptyClassServer::Start(kInfinite, &served_hr);
  if (!served) sysutil::WriteTraceLog("DUNE9XMonitorObj is not served: %08X", static_cast<unsigned>(served_hr));
  LogEvent("Service started");
  status.Report(kServiceRunning);
  service.SetIdleWork([&module] { return module.RestartFailedServices(); }, module.ServiceEnded());
  service.RunMessageLoop(kLoopWaitMs, served ? &served->Server() : nullptr);
  served.reset();

  notification.reset();
  status.Report(kServiceStopped);
  return 0;
}

std::uint32_t RunMonitorProgram(std::string_view own_path, std::span<const std::string> arguments,
                                const std::function<std::unique_ptr<MachineSeams>()>& machine) {
  common::AddCommonFilesToPath("Kestrelon2010");
  const Event stop_event = Event::create(EventReset::kAuto, false).object;
  if (const MonitorSwitch command = ParseSwitches(arguments); command != MonitorSwitch::kNone) {
    return static_cast<std::uint32_t>(RunRegistrationSwitch(command, std::string(own_path)));
  }
  if (!RegisteredAsService()) return RunEmptyClassServer();
  // Read once at start: changes take effect at the next start.
  const MonitorSettings settings = ReadMonitorSettings();
  std::uint32_t exit_code = 0;
  const Win32Error error = run_service_dispatcher(kServiceName, [&](const std::vector<std::string>&) {
    std::unique_ptr<MachineSeams> seams = machine();
    exit_code = ServiceMain(*seams, settings, stop_event);
  });
  return error != kErrorSuccess ? error : exit_code;
}

}  // namespace monitor
