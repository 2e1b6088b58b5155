// Service queries and control with polling, over the machine's service manager.
#include "install/sysutil/service_control.h"

#include <string>

#include "common/util/message_wait.h"
#include "install/sysutil/kill_process.h"
#include "install/sysutil/service_names.h"
#include "install/sysutil/trace_log.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/sync/kernel_objects.h"

namespace sysutil {

namespace {

// Finds, stops, starts and reconfigures services by name. Each public operation but the running
// test first checks for the service's registry key, and stopping and starting then send their
// request and follow the state through poll_status. That helper reports in two parts, its return
// value for the time-out and `queried` for whether the last status could be read, so callers need
// both before they trust the state. Stopping goes one step further and may end the service's
// process when the wait runs out.
constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\services\\";
constexpr std::uint32_t kServiceWin32ShareProcess = 0x20;

// A name holding a separator would reach another key than the service's.
bool valid_service_name(std::string_view name) {
  return !name.empty() && name.find_first_of("\\/") == std::string_view::npos;
}

// The log formats need a terminated string, which a string_view doesn't promise. The temporary
// lives until the end of the full expression, so c_str() stays valid for the whole log call.
std::string text(std::string_view name) { return std::string(name); }

// One poll interval, keeping the thread's messages flowing meanwhile.
void wait_one_poll(std::uint32_t poll_ms) {
  // Nothing ever signals this event, so the wait lasts for the poll interval while messages are
  // still handled.
  platform::Event never = platform::Event::create(platform::EventReset::kManual, false).object;
  common::WaitWithMessagePump(never, poll_ms);
}

bool query(std::string_view name, platform::ServiceStatus& status) {
  return platform::query_service_status(name, status) == platform::kErrorSuccess;
}

bool pending_or_running(std::uint32_t state) {
  // Relies on the numeric order of the Windows states: 2 (start pending) to 6 (pause pending) keep
  // the wait going, while stopped (1) and paused (7) end it.
  return state >= platform::kServiceStartPending && state <= platform::kServicePausePending;
}

// Polls while `keep_waiting(state)`; false when the time-out came first.
template <typename KeepWaiting>
bool poll_status(const char* what, std::string_view name, std::uint32_t timeout_ms, std::uint32_t poll_ms,
                 platform::ServiceStatus& status,
                 bool& queried, KeepWaiting keep_waiting) {
  const std::uint64_t start = platform::tick_count64();
  queried = query(name, status);
  while (queried) {
    const std::uint64_t elapsed = platform::tick_count64() - start;
    WriteCoInstallerLog("%s-QueryServiceStatusEx: %s state: %s (dwCurrent-dwStart):%i dwTimeOut:%i", what,
                        text(name).c_str(), ServiceStateName(status.current_state).c_str(), static_cast<int>(elapsed),
                        static_cast<int>(timeout_ms));
    if (!keep_waiting(status.current_state)) return true;
    // The state is tested before the clock, so a state reached by the last poll still counts. With
    // a time-out of 1000 and polls of 400, the checks fall at about 0, 400, 800 and 1200 ms, and
    // the last one gives up.
    if (elapsed >= timeout_ms) {
      WriteCoInstallerLog("%s %s  TimeOut", what, text(name).c_str());
      return false;
    }
    wait_one_poll(poll_ms);
    queried = query(name, status);
  }
  // Reached when a query failed, which is not a time-out: the result is true with `queried` false.
  return true;
}

}  // namespace

// Judges by the registry key alone and doesn't ask the service manager, so a key that can't be
// opened for reading also counts as not installed.
bool IsServiceInstalled(std::string_view name) {
  platform::RegistryKey key;
  if (!valid_service_name(name) ||
      platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
              .open(std::string(kServicesKey) + text(name), platform::kKeyRead, key) != platform::kErrorSuccess) {
    WriteCoInstallerLog("The service %s is not installed", text(name).c_str());
    return false;
  }
  return true;
}

bool IsServiceRunning(std::string_view name) {
  platform::ServiceStatus status;
  const platform::Win32Error error = platform::query_service_status(name, status);
  if (error == platform::kErrorServiceDoesNotExist) {
    WriteCoInstallerLog("Failed to open Service %s with error %08X", text(name).c_str(), error);
    return false;
  }
  if (error != platform::kErrorSuccess) return false;
  WriteCoInstallerLog("IsServiceRunning %s state: %s", text(name).c_str(),
                      ServiceStateName(status.current_state).c_str());
  // Paused and pending states count as running too; only stopped doesn't.
  return status.current_state != platform::kServiceStopped;
}

StopOutcome StopServiceWithOutcome(std::string_view name, const ServiceWaits& waits) {
  WriteCoInstallerLog("Attempt to stop service %s", text(name).c_str());
  StopOutcome outcome;
  if (!IsServiceInstalled(name)) return outcome;
  platform::ServiceConfig config;
  // Read before the stop request because the type decides below whether the process may be ended.
  const platform::Win32Error error = platform::query_service(name, config);
  if (error != platform::kErrorSuccess) {
    WriteCoInstallerLog("Failed to open Service %s with error %08X", text(name).c_str(), error);
    return outcome;
  }
  platform::stop_service(name);  // a refusal shows in the polls below

  platform::ServiceStatus status;
  bool queried = false;
  const bool settled = poll_status("StopService", name, waits.stop_timeout_ms, waits.poll_ms, status, queried, pending_or_running);
  if (!settled) {
    // Ending a process shared with other services would end them too.
    if ((config.type & kServiceWin32ShareProcess) == 0 && status.process_id != 0) {
      outcome.process_ended = KillTheProcess(status.process_id);
      // Refreshes the state for the log line after the process was ended.
      queried = query(name, status);
    }
  }
  WriteCoInstallerLog("StopService-QueryServiceStatusEx: %s state: %s", text(name).c_str(),
                      ServiceStateName(status.current_state).c_str());
  // After a time-out this stays false even if ending the process brought the service down; that
  // case shows in process_ended instead.
  outcome.stopped = settled && queried && status.current_state == platform::kServiceStopped;
  return outcome;
}

bool StopService(std::string_view name, const ServiceWaits& waits) {
  return StopServiceWithOutcome(name, waits).stopped;
}

bool StartService(std::string_view name, const ServiceWaits& waits) {
  WriteCoInstallerLog("Attempt to start service %s", text(name).c_str());
  if (!IsServiceInstalled(name)) return false;

  platform::ServiceStatus status;
  bool queried = false;
  // A service on its way down is not running: let it stop, then start it.
  if (!poll_status("StartService", name, waits.start_timeout_ms, waits.poll_ms, status, queried,
                   [](std::uint32_t state) { return state == platform::kServiceStopPending; }))
    return false;
  if (!queried) {
    WriteCoInstallerLog("Failed to open Service %s with error %08X", text(name).c_str(),
                        platform::kErrorServiceDoesNotExist);
    return false;
  }
  // Any state but stopped returns true here without a start request, so a paused or still starting
  // service counts as started.
  if (status.current_state != platform::kServiceStopped) {
    WriteCoInstallerLog("IsServiceRunning %s state: %s", text(name).c_str(),
                        ServiceStateName(status.current_state).c_str());
    return true;
  }

  const platform::Win32Error error = platform::start_service(name);
  // An already running answer means something else started the service since the last poll, so it
  // goes on to the polling like a success.
  if (error != platform::kErrorSuccess && error != platform::kErrorServiceAlreadyRunning) {
    // Polling a service that could not be started would only wait out the clock.
    WriteCoInstallerLog("StartService %s failed with error %08X", text(name).c_str(), error);
    return false;
  }
  // Stopped keeps the wait going because the state may not have moved yet just after the request.
  // A service that starts and quits at once is therefore polled until the time-out. The clock
  // begins anew here, so with a start time-out of 30000 ms both waits together can take about
  // 60000 ms.
  const bool settled = poll_status("StartService", name, waits.start_timeout_ms, waits.poll_ms, status, queried, [](std::uint32_t state) {
    return state == platform::kServiceStopped || state == platform::kServiceStartPending ||
           state == platform::kServiceStopPending || state == platform::kServiceContinuePending ||
           state == platform::kServicePausePending;
  });
  WriteCoInstallerLog("StartService-QueryServiceStatusEx: %s state: %s", text(name).c_str(),
                      ServiceStateName(status.current_state).c_str());
  // Paused also ends the wait, but only running counts as success.
  return settled && queried && status.current_state == platform::kServiceRunning;
}

bool SetServiceStartType(std::string_view name, std::uint32_t start_type) {
  WriteCoInstallerLog("Attempt to set service start type %s %s", text(name).c_str(),
                      ServiceStartTypeName(start_type).c_str());
  if (!IsServiceInstalled(name)) return false;
  // Start types run from 0 to 4. A 5 sets the error here, and each later step runs only while
  // there is none, so nothing is opened or written.
  platform::Win32Error error = start_type <= 4 ? platform::kErrorSuccess : platform::kErrorInvalidParameter;
  platform::ServiceConfig config;
  // The configuration itself isn't used; the query makes sure the service manager knows the
  // service before its key is changed.
  if (error == platform::kErrorSuccess) error = platform::query_service(name, config);
  platform::RegistryKey key;
  if (error == platform::kErrorSuccess)
    error = platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .open(std::string(kServicesKey) + text(name), platform::kKeyRead | platform::kKeySetValue, key);
  // The start type is changed by writing the value in the service's own registry key.
  if (error == platform::kErrorSuccess) error = key.set_dword("Start", start_type);
  if (error != platform::kErrorSuccess) {
    WriteCoInstallerLog("ChangeServiceConfig %s failed with error %08X", text(name).c_str(), error);
    return false;
  }
  WriteCoInstallerLog("Service %s start type is set to %08X", text(name).c_str(), start_type);
  return true;
}

}  // namespace sysutil
