// The service manager's controller side: starting an installed service as a
// process of its own (in session 0), sending it controls, and reading its
// status. A started service runs the service dispatcher (service_host.h),
// which answers controls on its socket in run/services/.
//
// Every wait has a deadline: a service that does not answer a control (a
// stopped or hung process) gives ERROR_SERVICE_REQUEST_TIMEOUT, never a hang.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/service/service_status.h"

namespace platform {

// The variable through which a started service learns its service name.
inline constexpr const char* kServiceNameVariable = "DUNE9X_SERVICE_NAME";

// How long the manager waits for a service to answer a control or to start:
// DUNE9X_SERVICE_CONTROL_TIMEOUT_MS, else 30000 ms.
std::uint32_t service_control_timeout_ms();

// Starts the installed service `name`; returns once its dispatcher runs
// (start pending at least). ERROR_SERVICE_DOES_NOT_EXIST,
// ERROR_SERVICE_ALREADY_RUNNING, ERROR_FILE_NOT_FOUND (no program),
// ERROR_PROCESS_ABORTED (the process ended before its dispatcher ran),
// ERROR_SERVICE_REQUEST_TIMEOUT (it stayed silent; it is then ended).
Win32Error start_service(std::string_view name);

// Sends `control` with its event type and data; `status` receives the status
// the service answered with. ERROR_SERVICE_NOT_ACTIVE, ERROR_INVALID_SERVICE_CONTROL
// (a control it does not accept), ERROR_SERVICE_CANNOT_ACCEPT_CTRL (starting
// or stopping), ERROR_SERVICE_REQUEST_TIMEOUT, ERROR_ACCESS_DENIED, or the
// error the service's handler returned.
Win32Error control_service(std::string_view name, std::uint32_t control, ServiceStatus& status,
                           std::uint32_t event_type = 0, std::span<const std::uint8_t> event_data = {});

// The service's status; a service whose process is gone is stopped (with
// ERROR_PROCESS_ABORTED as exit code when it never reported stopping).
// ERROR_SERVICE_DOES_NOT_EXIST when it is neither installed nor running.
Win32Error query_service_status(std::string_view name, ServiceStatus& status);

// Waits until the service is in `state` (stopped also when its process is
// gone); ERROR_SERVICE_REQUEST_TIMEOUT when `timeout_ms` passes first.
Win32Error wait_for_service_state(std::string_view name, std::uint32_t state, std::uint32_t timeout_ms,
                                  ServiceStatus& status);

// Asks the service to stop and waits until it has; the stop's refusal, or
// ERROR_SERVICE_REQUEST_TIMEOUT when it is still there after `timeout_ms`.
Win32Error stop_service_and_wait(std::string_view name, std::uint32_t timeout_ms, ServiceStatus& status);

// Asks the service to stop and waits until it has, as the service manager
// does: a service that does not answer the stop, or neither stops nor moves
// its check point on within its wait hint (`timeout_ms` at least, at
// first), has its process ended (`ended` says so; it is then stopped with
// ERROR_PROCESS_ABORTED). The stop's refusal is returned as it is.
Win32Error stop_service_or_end(std::string_view name, std::uint32_t timeout_ms, ServiceStatus& status, bool& ended);

// The control frames between manager and service.
namespace service_wire {
inline constexpr std::size_t kMaxEventData = 64 * 1024;
inline constexpr std::size_t kRequestHeader = 8;  // control, event type
inline constexpr std::size_t kReplyBytes = 4 + kServiceStatusBytes;
struct Request {
  std::uint32_t control = 0;
  std::uint32_t event_type = 0;
  std::span<const std::uint8_t> data;
};
// False for a frame too short or with too much data.
bool decode_request(std::span<const std::uint8_t> frame, Request& request);
}  // namespace service_wire

}  // namespace platform
