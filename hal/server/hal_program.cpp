// Start-up of the HAL program and its run as a local server.
#include "hal/server/hal_program.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "common/logging/diagnostics.h"
#include "common/util/path_setup.h"
#include "hal/process/command_switches.h"
#include "hal/process/instance_identity.h"
#include "hal/process/run_mode.h"
#include "hal/remote/imrvhal_marshal.h"
#include "hal/scanner/hal_scanner_coclass.h"
#include "hal/server/device_values.h"
#include "hal/server/hal_registration.h"
#include "hal/server/message_loop.h"
#include "platform/com/class_registry.h"
#include "platform/com/server_module.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"

namespace hal {

namespace {

using namespace platform;

// The local server ends this long after its last object is released.
constexpr std::uint32_t kIdleExitMs = 5000;

struct DeviceValues {
  std::string firmware_updater;
  std::string friendly_name;
  std::string symbolic_name;
  std::string device_instance_id;
};

DeviceValues read_device_values(const HalIdentity& identity) {
  DeviceValues values;
  ReadDeviceKeyValue(identity.device_key_path, "FIRMWARE_UPDATER", &values.firmware_updater);
  ReadDeviceKeyValue(identity.device_key_path, "FriendlyName", &values.friendly_name);
  ReadDeviceKeyValue(identity.device_key_path, "SymbolicName", &values.symbolic_name);
  ReadDeviceKeyValue(identity.device_key_path, "DeviceInstanceID", &values.device_instance_id);
  return values;
}

// Serves the instance's coclass until the loop ends.
std::uint32_t run_local_server(const HalIdentity& identity, DeviceValues& values, const Event& stop_event) {
  ScannerSettings settings;
  settings.symbolic_name = values.symbolic_name;
  settings.lld_name = std::string(kHalLldName);
  settings.firmware_updater = values.firmware_updater;
  CMRVHALServiceModule module(std::move(settings));

  register_imrvhal_marshaler();
  ServerUsage usage;
  CMRVHALServiceModule* served = &module;
  ComPtr<ClassFactory> factory = make_com_object<ClassFactory>(usage, [served](const IID& iid, void** object) {
    return query_out(make_com_object<CHALScanner>(served), iid, object);
  });
  std::uint32_t cookie = 0;
  HRESULT hr = CoRegisterClassObject(identity.row.clsid, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(hr)) return static_cast<std::uint32_t>(hr);

  std::uint32_t exit_code = 0;
  {
    remote::LocalServerOptions options;
    options.idle_timeout_ms = kIdleExitMs;
    std::unique_ptr<remote::LocalServer> server = remote::LocalServer::start(identity.row.clsid, options, &hr);
    if (!server) {
      exit_code = static_cast<std::uint32_t>(hr);
    } else {
      MessageLoopHooks hooks;
      hooks.each_turn = [&] {
        if (values.friendly_name.empty()) ReadDeviceKeyValue(identity.device_key_path, "FriendlyName", &values.friendly_name);
      };
      hooks.reap = [&] { module.ReapOrphanedScanners(); };
      exit_code = RunMessageLoop(server.get(), stop_event, hooks);
    }
    // The server releases the objects still held on this thread, before the module goes.
  }
  CoRevokeClassObject(cookie);
  return exit_code;
}

// The registration switches; the first failing step is the exit code.
HRESULT run_registration_switch(const HalIdentity& identity, HalSwitch command) {
  RegistrationTarget target;
  target.per_user = command == HalSwitch::kRegServerPerUser || command == HalSwitch::kUnregServerPerUser;
  switch (command) {
    case HalSwitch::kRegServer:
    case HalSwitch::kRegServerPerUser: {
      HRESULT hr = RegisterAppId(identity, false, target);
      return FAILED(hr) ? hr : RegisterServer(identity, target);
    }
    case HalSwitch::kUnregServer:
    case HalSwitch::kUnregServerPerUser: {
      HRESULT hr = UnregisterServer(identity, target);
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
  std::filesystem::path host = std::filesystem::read_symlink("/proc/self/exe", error);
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
  if (identity) {
    values = read_device_values(*identity);
    stop_event = Event::create(EventReset::kAuto, false).object;
  }

  common::StartDiagnostics("Kestrelon", "DUNE9XHAL");
  std::uint32_t exit_code = 0;
  if (!identity) {
    exit_code = kExitNoInstance;
  } else if (HalSwitch command = parse_switches(arguments); command != HalSwitch::kNone) {
    exit_code = static_cast<std::uint32_t>(run_registration_switch(*identity, command));
  } else {
    RunModeChoice mode = choose_run_mode(identity->row.appid);
    if (mode.error != kErrorSuccess) {
      exit_code = mode.error;
    } else if (mode.mode == RunMode::kService) {
      exit_code = kErrorFailedServiceControllerConnect;
    } else {
      exit_code = run_local_server(*identity, values, *stop_event);
    }
  }
  common::StopDiagnostics();
  return exit_code;
}

}  // namespace hal
