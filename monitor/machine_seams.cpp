// The sweep's seams on the machine.
#include "monitor/machine_seams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "install/sysutil/os_version_tests.h"
#include "install/sysutil/service_control.h"
#include "install/sysutil/stop_services_in_scope.h"
#include "install/sysutil/trace_log.h"
#include "monitor/device_lookups.h"
#include "monitor/hal_restarts.h"
#include "monitor/machine_setup.h"
#include "monitor/monitor_service.h"
#include "monitor/service_end_watch.h"
#include "notifications/notifications_interface.h"
#include "notifications/notifications_marshal.h"
#include "platform/com/com_ptr.h"
#include "platform/com/remote/session_moniker.h"
#include "platform/devices/device_installation.h"
#include "platform/files/known_folders.h"
#include "platform/clock/clock.h"
#include "platform/process/system_info.h"
#include "platform/registry/registry_key.h"
#include "platform/service/event_log.h"
#include "platform/service/service_control.h"
#include "platform/sync/kernel_objects.h"

namespace monitor {

namespace {

using namespace platform;

// The hold after an installation's final state; tests shorten it.
std::uint32_t InstallHoldMs() {
  // Text that is no number reads as 0, which means no hold. The caller takes the smaller of this
  // and its own time, so a large value cannot lengthen the hold.
  if (const char* text = std::getenv("DUNE9X_MONITOR_INSTALL_HOLD_MS")) return static_cast<std::uint32_t>(std::atoi(text));
  return kInstallHoldMs;
}

// Stops the installation at one named step for up to a minute, so that another process can act on
// the half-done state. Without the variable, or at another step, it returns at once.
void PauseAtStep(const char* step) {
  const char* wanted = std::getenv(kPauseAtVariable);
  if (wanted == nullptr || std::string_view(wanted) != step) return;
  // Manual reset keeps the event signalled for a process that starts waiting late; the handle
  // lives until the pause ends.
  Created<Event> paused = Event::create(EventReset::kManual, false, kMonitorPausedEvent);
  if (!paused.ok()) return;
  sysutil::WriteTraceLog("Paused at %s", step);
  paused.object.set();
  // Nothing sets this event, so the wait below ends by its time-out.
  const Event never = Event::create(EventReset::kManual, false).object;
  wait_for_single_object(never, 60000);
}

class ConsoleNotifications final : public Notifications {
 public:
  explicit ConsoleNotifications(ComPtr<notifications::IDUNE9XNotifications> object) : m_Object(std::move(object)) {}
  void SetState(std::int32_t lPID, std::int32_t lState) override { m_Object->SetState(lPID, lState); }

 private:
  ComPtr<notifications::IDUNE9XNotifications> m_Object;
};

// The services a re-check stops, written down (HKLM, the model's key)
// before the first is stopped and cleared once they are started again.
constexpr const char* kStoppedServicesValue = "ReCheckStoppedServices";

// An empty list deletes the value, which is how the record is cleared. Failures are only traced,
// so a re-check goes on without a record.
void RecordStoppedServices(const std::vector<std::string>& names) {
  RegistryKey key;
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .create(kModelKey, kKeyQueryValue | kKeySetValue | kKeyWow64_64Key, key) != kErrorSuccess) {
    sysutil::WriteTraceLog("ReCheck: the stopped services cannot be recorded");
    return;
  }
  if (names.empty()) {
    key.delete_value(kStoppedServicesValue);
  } else if (key.set_multi_string(kStoppedServicesValue, names) != kErrorSuccess) {
    sysutil::WriteTraceLog("ReCheck: the stopped services cannot be recorded");
  }
}

// "stisvc" and the model's HAL services, stopped for the scope's life.
class StoppedImagingServices final : public RecheckScope {
 public:
  // The record is written before any service is added to the scope, so a process that ends midway
  // leaves the names for RestartLeftStoppedServices.
  StoppedImagingServices() {
    std::vector<std::string> names{"stisvc"};
    for (std::string& name : sysutil::HALServiceNames("DUNE9X")) names.push_back(std::move(name));
    RecordStoppedServices(names);
    m_Scope = std::make_unique<sysutil::CStopServicesInScope>();
    for (const std::string& name : names) m_Scope->AddService(name);
  }
  ~StoppedImagingServices() override {
    m_Scope.reset();  // starts them again, the last stopped first
    // Cleared only after the services were started; the other way round, an end between the two
    // steps would leave them stopped with no record.
    RecordStoppedServices({});
  }

 private:
  // Held by pointer so that the destructor can end the scope before it clears the record; a plain
  // member would be destroyed after the destructor's body.
  std::unique_ptr<sysutil::CStopServicesInScope> m_Scope;
};

// Makes up for a re-check whose process ended before its destructor ran. A missing key, value or
// name means there is nothing to do.
void RestartLeftStoppedServices() {
  std::vector<std::string> names;
  RegistryKey key;
  if (RegistryKey::predefined(RootKey::LocalMachine).open(kModelKey, kKeyQueryValue | kKeyWow64_64Key, key) !=
          kErrorSuccess ||
      key.get_multi_string(kStoppedServicesValue, names) != kErrorSuccess || names.empty()) {
    return;
  }
  // Walks the record backwards, the same order as a normal end of the scope.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    sysutil::WriteTraceLog("Starting Service %s, left stopped by an ended re-check", name->c_str());
    if (!sysutil::StartService(*name)) sysutil::WriteCoInstallerLog("Failed to start Service %s", name->c_str());
  }
  // Cleared even if a start failed, so the names are tried once and not again at every start.
  RecordStoppedServices({});
}

// Of the model's HAL services, those that ended without reporting stopped.
std::vector<std::string> FailedHalServices(const std::vector<std::string>& names) {
  std::vector<std::string> failed;
  for (const std::string& name : names) {
    platform::ServiceStatus status;
    // Both tests are needed: a service that stopped with another exit code has reported its own
    // end and is left alone.
    if (platform::query_service_status(name, status) == kErrorSuccess && status.current_state == kServiceStopped &&
        status.win32_exit_code == platform::kErrorProcessAborted) {
      failed.push_back(name);
    }
  }
  return failed;
}

void StartFailedHalService(const std::string& name) {
  sysutil::WriteTraceLog("Starting Service %s, whose process ended without stopping", name.c_str());
  // Not waited for until it runs: one that ends at its start is seen failed
  // again at the next look.
  const Win32Error error = platform::start_service(name);
  // A service already running is no failure: it may have been started by someone else since the
  // look.
  if (error != kErrorSuccess && error != kErrorServiceAlreadyRunning) {
    sysutil::WriteCoInstallerLog("Failed to start Service %s: %08X", name.c_str(), error);
  }
}

// `watch` follows the HAL services found at each look.
HalRestartSeams MachineHalRestarts(ServiceEndWatch& watch) {
  // The lambda keeps a reference to `watch`, so `watch` must outlive the returned seams.
  HalRestartSeams seams;
  seams.failed = [&watch] {
    // Names are read afresh at each look, so services added or removed since the last one are
    // taken into account.
    std::vector<std::string> names = sysutil::HALServiceNames("DUNE9X");
    watch.Follow(names);
    return FailedHalServices(names);
  };
  seams.start = StartFailedHalService;
  seams.now_ms = tick_count64;
  seams.log = [](const std::string& text) {
    sysutil::WriteTraceLog("%s", text.c_str());
    report_event(kServiceName, kEventlogWarningType, text.substr(0, 255));
  };
  return seams;
}

void FinishDeviceInstallations() {
  for (const std::string& node : finish_device_installations(MachineRoot::current())) {
    sysutil::WriteTraceLog("The device installation of %s, left unfinished, is made again", node.c_str());
  }
}

// Owns what the seams work on. Seams() hands out pointers to its members and lambdas that capture
// `this`, so the Machine must outlive the MonitorSeams it returned.
class Machine final : public MachineSeams {
 public:
  Machine()
      : m_Lookups(MachineRoot::current()),
        m_ServiceEnded(Event::create(EventReset::kAuto, false).object),
        m_Watch(MachineRoot::current(), m_ServiceEnded),
        m_Restarts(MachineHalRestarts(m_Watch)) {}
  ScannerLookups& Lookups() override { return m_Lookups; }
  MonitorSeams Seams() override {
    MonitorSeams seams;
    seams.lookups = &m_Lookups;
    seams.setup = &m_Setup;
    seams.create_notifications = CreateConsoleNotifications;
    seams.stop_services = [] { return std::make_unique<StoppedImagingServices>(); };
    seams.hold = [](std::uint32_t ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, InstallHoldMs())));
    };
    seams.restart_needed = [](const std::string& name) {
      sysutil::WriteTraceLog("Restart needed to finish the installation of %s", name.c_str());
      report_event(kServiceName, kEventlogInformationType,
                   ("A restart of the computer finishes the installation of " + name).substr(0, 255));
    };
    seams.step_reached = PauseAtStep;
    seams.restart_left_stopped = RestartLeftStoppedServices;
    // Narrows the 64-bit wait by clamping: kNothingDue becomes 0xFFFFFFFF, where a plain cast
    // could turn a long wait into a short one, such as 0x100000005 into 5.
    seams.restart_failed = [this] {
      const std::uint64_t next = m_Restarts.Look();
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(next, 0xFFFFFFFF));
    };
    seams.service_ended = &m_ServiceEnded;
    seams.finish_installations = FinishDeviceInstallations;
    seams.program_files_folder = [] {
      return known_folder_path(sysutil::Is64BitWindows() ? KnownFolder::ProgramFilesX86 : KnownFolder::ProgramFiles);
    };
    return seams;
  }

 private:
  MachineScannerLookups m_Lookups;
  MachineSetup m_Setup;
  // The order of these members matters: m_Watch is built with the event and m_Restarts with
  // m_Watch, and destruction runs the other way, so neither is used after it is gone.
  Event m_ServiceEnded;
  ServiceEndWatch m_Watch;
  HalRestarts m_Restarts;
};

}  // namespace

// Null when the object cannot be had, for instance with nobody to serve it in the console session;
// InstallImagingDevice then installs without notifications.
std::unique_ptr<Notifications> CreateConsoleNotifications() {
  // Comes before the activation, because the interface pointer arrives from another process and
  // needs its marshaler.
  notifications::register_notifications_marshaler();
  // NT 4 and Windows 2000 name the console's session 0.
  const std::string prefix = sysutil::IsWindows2000() ? "Session:0!clsid:" : "Session:Console!clsid:";
  std::string clsid = to_string(notifications::CLSID_DUNE9XNotifications);
  // Drops the braces around the CLSID, since the moniker takes the bare digits after "clsid:".
  clsid = clsid.substr(1, clsid.size() - 2);
  ComPtr<notifications::IDUNE9XNotifications> object;
  const HRESULT hr = remote::create_instance_from_session_moniker(
      prefix + clsid, notifications::IDUNE9XNotifications::kIid, object.put_void());
  if (FAILED(hr) || !object) return nullptr;
  return std::make_unique<ConsoleNotifications>(std::move(object));
}

std::unique_ptr<MachineSeams> MakeMachineSeams() { return std::make_unique<Machine>(); }

}  // namespace monitor
