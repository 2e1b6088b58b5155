// Installed services queried, stopped, started and configured by name, with
// polls on a clock the caller may shorten. Every step is logged to
// "C:\Log\CoInstaller.log".
#pragma once

#include <cstdint>
#include <string_view>

namespace sysutil {

struct ServiceWaits {
  std::uint32_t stop_timeout_ms = 15000;
  std::uint32_t start_timeout_ms = 15000;
  std::uint32_t poll_ms = 1000;
};

// How a stop ended: stopped by the service itself, or its own process ended
// after the time-out (the service is then stopped too, yet the stop failed).
struct StopOutcome {
  bool stopped = false;
  bool process_ended = false;
};

// The service's key under HKLM\SYSTEM\CurrentControlSet\services opens.
bool IsServiceInstalled(std::string_view name);
// Any state but stopped counts as running.
bool IsServiceRunning(std::string_view name);

// Asks the service to stop and polls until it has; past the time-out its
// process is ended when the service runs alone in it.
StopOutcome StopServiceWithOutcome(std::string_view name, const ServiceWaits& waits = {});
// True when the service stopped by itself.
bool StopService(std::string_view name, const ServiceWaits& waits = {});

// Starts the service and polls until it runs. A service still stopping is
// waited for first; one running, paused or starting is left alone (true).
bool StartService(std::string_view name, const ServiceWaits& waits = {});

// Changes only the start type (0 to 4).
bool SetServiceStartType(std::string_view name, std::uint32_t start_type);

}  // namespace sysutil
