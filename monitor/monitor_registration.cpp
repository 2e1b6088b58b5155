// The monitor's registry scripts, its service installation and their removal.
#include "monitor/monitor_registration.h"

#include <cstdio>

#include "install/sysutil/trace_log.h"
#include "monitor/monitor_service.h"
#include "platform/base/bitness.h"
#include "platform/com/app_id_values.h"
#include "platform/com/registry_script/registry_script.h"
#include "platform/com/server_registration.h"
#include "platform/com/type_library.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/user_sid.h"
#include "platform/security/security_descriptor.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/text/case_fold.h"

namespace monitor {

namespace {

using namespace platform;

// Registers and removes the monitor as a COM server and, for the Service switch, as an auto-start
// Windows service. RunRegistrationSwitch turns a parsed switch into an AppID step, which also
// handles the service, and a class step, which may include the type library. Registering and
// unregistering use the same keys and replacements, so a removal addresses the entries that the
// registration wrote. The LocalService value ties it together: the Service switch writes it, the
// other registrations drop it, and RegisteredAsService reads it at a later start. The limit here
// is how long a running service gets to stop before its deletion is given up.
constexpr std::uint32_t kStopBeforeDeleteMs = 30000;

// The type library is registered from the program's own (MonitorTypeLibrary).
constexpr ComServerKeys kKeys{.app_name = "DUNE9XMonitor",
                              .app_file = "DUNE9XMonitor.EXE",
                              .prog_id = "DUNE9XMonitor.DUNE9XMonitorObj",
                              .class_name = "DUNE9XMonitorObj Class",
                              .kind = ServerKind::kLocal};

// SYSTEM and the administrators; the class has no methods and no program of
// the package creates it, so nobody else needs to reach this SYSTEM process.
constexpr AllowedAce kPermittedCallers[] = {{"S-1-5-18", kComRightsExecute}, {"S-1-5-32-544", kComRightsExecute}};

// The program as its LocalServer32 command: quoted when the path holds a
// blank, as a program's own registration writes it, so that the starter
// takes no shorter path for it.
std::string ServerCommand(const std::string& module) {
  return module.find(' ') == std::string::npos ? module : "\"" + module + "\"";
}

// MODULE gets the command form, quoted if the path holds a blank, while the service and the type
// library take the plain path from the target.
Replacements ReplacementsFor(const RegistrationTarget& target) {
  return {{"APPID", to_string(APPID_DUNE9XMonitor)},
          {"CLSID", to_string(CLSID_DUNE9XMonitorObj)},
          {"LIBID", to_string(LIBID_DUNE9XMonitorLib)},
          {"MODULE", ServerCommand(target.module)}};
}

RegistryScriptTarget ScriptTarget(const RegistrationTarget& target) {
  RegistryScriptTarget script;
  script.per_user_classes = target.per_user;
  return script;
}

// Where a person would have been shown a box: the trace log and standard
// error, and the caller gets the error.
void Notice(const char* text) {
  sysutil::WriteTraceLog("%s: %s", kServiceName, text);
  std::fprintf(stderr, "%s: %s\n", kServiceName, text);
}

// Stops an installed service of the name and deletes it; none is fine.
HRESULT RemoveService() {
  ServiceConfig config;
  Win32Error error = query_service(kServiceName, config);
  // Only a missing service ends the work here; another query error goes on to the stop, which then
  // meets and reports its own.
  if (error == kErrorServiceDoesNotExist) return S_OK;
  ServiceStatus status;
  error = stop_service_and_wait(kServiceName, kStopBeforeDeleteMs, status);
  // A service that was not running is as good as stopped and goes on to deletion.
  if (error != kErrorSuccess && error != kErrorServiceNotActive) {
    Notice("Could not stop service");
    return HRESULT_FROM_WIN32(error);
  }
  error = delete_service(kServiceName);
  // A service that vanished between the query and the deletion counts as removed.
  if (error == kErrorSuccess || error == kErrorServiceDoesNotExist) return S_OK;
  Notice("Could not delete service");
  return HRESULT_FROM_WIN32(error);
}

HRESULT RegisterService(const RegistrationTarget& target, const RegistryKey& app) {
  Win32Error error = app.set_string("LocalService", kServiceName);
  if (error != kErrorSuccess) return HRESULT_FROM_WIN32(error);
  const HRESULT hr = write_app_id_permissions(app, self_relative_descriptor(current_user_sid(), kPermittedCallers));
  if (FAILED(hr)) return hr;
  // Install answers only yes or no, so its failure reaches the caller as E_FAIL; the cause is not
  // passed on.
  return Install(target) ? S_OK : E_FAIL;
}

}  // namespace

MonitorSwitch ParseSwitches(std::span<const std::string> arguments) {
  static constexpr std::pair<std::string_view, MonitorSwitch> kSwitches[] = {
      {"RegServer", MonitorSwitch::kRegServer},
      {"UnregServer", MonitorSwitch::kUnregServer},
      {"RegServerPerUser", MonitorSwitch::kRegServerPerUser},
      {"UnregServerPerUser", MonitorSwitch::kUnregServerPerUser},
      {"Service", MonitorSwitch::kService},
  };
  // The first known switch wins and unknown words are skipped: "-x /regserver -Service" gives
  // kRegServer.
  for (const std::string& argument : arguments) {
    // A lone "-" or "/" has no word after it and is passed over.
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) continue;
    const std::string_view word = std::string_view(argument).substr(1);
    for (const auto& [name, value] : kSwitches) {
      if (iequals(word, name)) return value;
    }
  }
  return MonitorSwitch::kNone;
}

bool Install(const RegistrationTarget& target) {
  ServiceConfig existing;
  // An existing service is left as it is, even if it names another path. RegisterAppId removes the
  // old one beforehand, so on that route the service is created with the current path.
  if (query_service(kServiceName, existing) == kErrorSuccess) return true;
  // A path of 259 characters is accepted and one of 260 refused.
  if (target.module.empty() || target.module.size() >= 260) return false;
  ServiceConfig config;
  config.name = kServiceName;
  config.display_name = kServiceName;
  // Quoted even without a blank, unlike the COM command, so that a path with blanks cannot be
  // split into program and arguments.
  config.binary_path = "\"" + target.module + "\"";
  config.type = kServiceWin32OwnProcess;  // never interactive: a SYSTEM process keeps off the desktop
  config.start = kServiceAutoStart;
  config.error_control = kServiceErrorNormal;
  // The RPC service carries COM, which the monitor serves its class through, so it has to be
  // running first.
  config.dependencies = {"RPCSS"};
  config.account = "LocalSystem";
  const Win32Error error = create_service(config);
  // Another caller may have created the service since the query above; that counts as installed.
  if (error == kErrorSuccess || error == kErrorServiceExists) return true;
  Notice("Could not start service");
  return false;
}

HRESULT RegisterAppId(bool bService, const RegistrationTarget& target) {
  HRESULT hr = RemoveService();
  if (FAILED(hr)) return E_FAIL;
  hr = register_script(server_scripts(kKeys).app_id, ReplacementsFor(target), ScriptTarget(target));
  if (FAILED(hr)) return hr;
  RegistryKey app;
  const Win32Error error = open_app_id(APPID_DUNE9XMonitor, target.per_user, true, app);
  if (error != kErrorSuccess) return HRESULT_FROM_WIN32(error);
  // A LocalService value from an earlier service registration would make the program start as a
  // service that was just removed. RegisterService writes it again when a service is wanted.
  hr = drop_local_service(app);
  if (FAILED(hr) || !bService) return hr;
  return RegisterService(target, app);
}

HRESULT UnregisterAppId(const RegistrationTarget& target) {
  HRESULT hr = RemoveService();
  if (FAILED(hr)) return hr;
  RegistryKey app;
  const Win32Error error = open_app_id(APPID_DUNE9XMonitor, target.per_user, false, app);
  if (error == kErrorSuccess) {
    hr = drop_local_service(app);
    if (FAILED(hr)) return hr;
  } else if (error != kErrorFileNotFound) {
    return HRESULT_FROM_WIN32(error);
  }
  // The handle is let go before the script removes the key it was opened on.
  app.close();
  return unregister_script(server_scripts(kKeys).app_id, ReplacementsFor(target), ScriptTarget(target));
}

HRESULT RegisterServer(const RegistrationTarget& target, bool bRegTypeLib) {
  const HRESULT hr = register_script(server_scripts(kKeys).class_keys, ReplacementsFor(target), ScriptTarget(target));
  // The type library follows only when the class keys succeeded, so a failure there is the error
  // returned.
  if (FAILED(hr) || !bRegTypeLib) return hr;
  return register_type_library(MonitorTypeLibrary(target.module), target.per_user);
}

HRESULT UnregisterServer(const RegistrationTarget& target, bool bUnRegTypeLib) {
  const HRESULT hr = unregister_script(server_scripts(kKeys).class_keys, ReplacementsFor(target), ScriptTarget(target));
  if (FAILED(hr) || !bUnRegTypeLib) return hr;
  return unregister_type_library(MonitorTypeLibrary(target.module), target.per_user);
}

TypeLibraryRegistration MonitorTypeLibrary(const std::string& module) {
  TypeLibraryRegistration library;
  library.libid = LIBID_DUNE9XMonitorLib;
  library.major_version = 1;
  library.minor_version = 0;
  // The library is registered for the bitness of the running program, so 32-bit and 64-bit builds
  // each describe their own.
  library.system = process_bitness() == Bitness::X64 ? TypeLibrarySystem::kWin64 : TypeLibrarySystem::kWin32;
  library.help_string = "DUNE9XMonitor 1.0 Type Library";
  library.file = module;  // TYPELIB 1 of the program
  return library;
}

HRESULT RunRegistrationSwitch(MonitorSwitch command, const std::string& module) {
  RegistrationTarget target{module, command == MonitorSwitch::kRegServerPerUser ||
                                        command == MonitorSwitch::kUnregServerPerUser};
  HRESULT hr = S_OK;
  switch (command) {
    case MonitorSwitch::kRegServer:
    case MonitorSwitch::kRegServerPerUser:
      hr = RegisterAppId(false, target);
      if (SUCCEEDED(hr)) hr = RegisterServer(target, true);
      break;
    case MonitorSwitch::kUnregServer:
    case MonitorSwitch::kUnregServerPerUser: {
      hr = UnregisterServer(target, true);
      // The AppID and the service are removed even if the class removal failed, so one error does
      // not keep the rest installed. The first error is the one returned: if both steps fail, the
      // class step's code wins.
      const HRESULT app = UnregisterAppId(target);
      if (SUCCEEDED(hr)) hr = app;
      break;
    }
    case MonitorSwitch::kService:
      hr = RegisterAppId(true, target);
      // In the service form the type library is not registered; false leaves it out.
      if (SUCCEEDED(hr)) hr = RegisterServer(target, false);
      break;
    case MonitorSwitch::kNone:
      break;
  }
  if (FAILED(hr)) {
    char text[64];
    std::snprintf(text, sizeof text, "registration failed: %08X", static_cast<unsigned>(hr));
    Notice(text);
  }
  return hr;
}

bool RegisteredAsService() {
  RegistryKey app;
  if (RegistryKey::predefined(RootKey::ClassesRoot)
          .open("AppID\\" + to_string(APPID_DUNE9XMonitor), kKeyQueryValue, app) != kErrorSuccess) {
    return false;
  }
  std::string value;
  // Only the presence of the value counts, its text is not compared. Without it the program runs
  // as a plain server of the empty class and no sweep takes place.
  return app.get_string("LocalService", value) == kErrorSuccess;
}

}  // namespace monitor
