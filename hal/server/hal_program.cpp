// Start-up of the HAL program: identity, switches and the run mode.
#include "hal/server/hal_program.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "common/logging/diagnostics.h"
#include "common/util/path_setup.h"
#include "hal/process/command_switches.h"
#include "hal/process/instance_identity.h"
#include "hal/process/run_mode.h"
#include "hal/server/device_values.h"
#include "hal/server/hal_registration.h"
#include "hal/server/hal_service.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"

namespace hal {

namespace {

using namespace platform;

// The registration switches; the first failing step is the exit code.
HRESULT run_registration_switch(const HalIdentity& identity, HalSwitch command) {
  // The service switch leaves per_user false, so a service is registered machine-wide.
  RegistrationTarget target;
  target.per_user = command == HalSwitch::kRegServerPerUser || command == HalSwitch::kUnregServerPerUser;
  switch (command) {
    case HalSwitch::kRegServer:
    case HalSwitch::kRegServerPerUser: {
      // The AppID comes first and the class only if that worked. Passing false also removes a
      // service left by an earlier registration.
      HRESULT hr = RegisterAppId(identity, false, target);
      return FAILED(hr) ? hr : RegisterServer(identity, target);
    }
    case HalSwitch::kUnregServer:
    case HalSwitch::kUnregServerPerUser: {
      HRESULT hr = UnregisterServer(identity, target);
      // Runs even when UnregisterServer failed, so as much as possible is removed; the first
      // failure is still the one returned.
      HRESULT app = UnregisterAppId(identity, target);
      return FAILED(hr) ? hr : app;
    }
    case HalSwitch::kService: {
      HRESULT hr = RegisterAppId(identity, true, target);
      return FAILED(hr) ? hr : RegisterServer(identity, target);
    }
    case HalSwitch::kNone:
      break;
  }
  return S_OK;
}

}  // namespace

std::string OwnProgramPath() {
  std::error_code error;
  // On Linux this link names the running executable, however the program was started.
  std::filesystem::path host = std::filesystem::read_symlink("/proc/self/exe", error);
  // RunHalProgram takes an empty path as having no identity and ends with kExitNoInstance.
  if (error) return {};
  std::optional<std::string> windows = host_to_windows_path(host, MachineRoot::current());
  return windows ? *windows : host.string();
}

std::uint32_t RunHalProgram(std::string_view own_path, std::span<const std::string> arguments) {
  // InitializeInstanceFromFileName.
  common::AddCommonFilesToPath("Kestrelon2010");
  std::optional<HalIdentity> identity = own_path.empty() ? std::nullopt : identity_from_path(own_path);
  DeviceValues values;
  std::optional<Event> stop_event;
  // stop_event is filled only together with an identity; the run modes that dereference it are
  // reached only after the identity test below.
  if (identity) {
    values = ReadStartDeviceValues(*identity);
    stop_event = Event::create(EventReset::kAuto, false).object;
  }

  // From here each outcome is kept in exit_code instead of returned, so StopDiagnostics runs on
  // every branch.
  common::StartDiagnostics("Kestrelon", "DUNE9XHAL");
  std::uint32_t exit_code = 0;
  if (!identity) {
    exit_code = kExitNoInstance;
  } else if (HalSwitch command = parse_switches(arguments); command != HalSwitch::kNone) {
    // The cast keeps the HRESULT's bits: S_OK exits with 0, E_FAIL with 0x80004005.
    exit_code = static_cast<std::uint32_t>(run_registration_switch(*identity, command));
  } else {
    // Without a registration switch, the AppID decides between service and local server. An error
    // in finding the mode becomes the exit code, and nothing is served.
    RunModeChoice mode = choose_run_mode(identity->row.appid);
    if (mode.error != kErrorSuccess) {
      exit_code = mode.error;
    } else if (mode.mode == RunMode::kService) {
      exit_code = RunHalService(*identity, values, *stop_event);
    } else {
      exit_code = RunHalLocalServer(*identity, values, *stop_event);
    }
  }
  common::StopDiagnostics();
  return exit_code;
}

}  // namespace hal
