// The service side of the service manager: the dispatcher a service process
// runs on its main thread (StartServiceCtrlDispatcher), its control handler
// (RegisterServiceCtrlHandlerEx), status reports (SetServiceStatus), device
// notifications (RegisterDeviceNotification) and the console handler
// (SetConsoleCtrlHandler).
//
// The dispatcher runs ServiceMain on a thread of its own and calls the
// handler on its own thread, one control at a time: controls from the
// manager's socket (only root and this user, the machine root's owner, may
// send them), device-interface notices from the machine's bus, SIGTERM as a
// stop, SIGINT and SIGHUP as console events. The manager's rules come before
// the handler: a control the service does not accept gets
// ERROR_INVALID_SERVICE_CONTROL, and while it starts or stops only
// interrogate reaches it (ERROR_SERVICE_CANNOT_ACCEPT_CTRL). The dispatcher
// returns once ServiceMain has returned; a service that never reported
// stopped is reported stopped then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/service/service_status.h"

namespace platform {

inline constexpr Win32Error kErrorFailedServiceControllerConnect = 1063;

inline constexpr std::uint32_t kCtrlCEvent = 0;
inline constexpr std::uint32_t kCtrlCloseEvent = 2;
inline constexpr std::uint32_t kCtrlLogoffEvent = 5;
inline constexpr std::uint32_t kCtrlShutdownEvent = 6;

using ServiceMainFunction = std::function<void(const std::vector<std::string>& arguments)>;
// Answers a control: NO_ERROR, or an error for the controller.
using HandlerExFunction =
    std::function<std::uint32_t(std::uint32_t control, std::uint32_t event_type, std::span<const std::uint8_t> event_data)>;
// True when the console event was handled.
using ConsoleCtrlFunction = std::function<bool(std::uint32_t ctrl_type)>;

class ServiceDispatcher;
using ServiceStatusHandle = ServiceDispatcher*;

// Runs the service `name` of this process until it has stopped.
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the manager did not start this
// process as that service, ERROR_SERVICE_ALREADY_RUNNING when another
// process serves it, or the error of its socket.
Win32Error run_service_dispatcher(std::string_view name, ServiceMainFunction service_main);

// From ServiceMain: the handler for `name`; null (last error
// ERROR_SERVICE_DOES_NOT_EXIST) when no dispatcher of that name runs here.
ServiceStatusHandle register_service_ctrl_handler_ex(std::string_view name, HandlerExFunction handler);

bool set_service_status(ServiceStatusHandle handle, const ServiceStatus& status);

// Device-interface notices of `class_guid` for the service's handler
// (control 11 with event type 0x8000 or 0x8004 and the interface record).
// Null when they cannot be watched. Dropping it unregisters.
class DeviceNotification;
std::unique_ptr<DeviceNotification> register_device_notification(ServiceStatusHandle handle, const GUID& class_guid);

class DeviceNotification {
 public:
  virtual ~DeviceNotification() = default;
};

// The process's console handler; a console event no handler takes asks the
// service to stop, as ending the process would.
void set_console_ctrl_handler(ConsoleCtrlFunction handler);

}  // namespace platform
