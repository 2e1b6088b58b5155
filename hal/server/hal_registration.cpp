// The HAL program's registry scripts and their runs.
#include "hal/server/hal_registration.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "hal/process/hal_instance_table.h"
#include "hal/server/app_id_security.h"
#include "hal/server/device_values.h"
#include "platform/com/app_id_values.h"
#include "platform/com/registry_script/registry_script.h"
#include "platform/com/server_registration.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/user_sid.h"
#include "platform/service/service_database.h"

namespace hal {

namespace {

using namespace platform;

// The program's AppID and its class of this instance.
constexpr ComServerKeys kKeys{.app_name = "%HAL_NAME%",
                              .app_file = "%HAL_NAME%.EXE",
                              .prog_id = "MRVHAL%SHORT_NAME%Service.MRVHAL%SHORT_NAME%_%INSTANCE_NUMBER%",
                              .class_name = "MRVHAL%SHORT_NAME%_%INSTANCE_NUMBER% Class",
                              .kind = ServerKind::kLocal,
                              .clsid = "HAL_CLSID",
                              .libid = "TLB_ID",
                              .category = "MRV_HAL_CATEGORY_ID"};

// Fills the %NAME% marks in kKeys and in the scripts: for instance 0, a class name ending in
// "_%INSTANCE_NUMBER% Class" ends in "_0 Class". Registering and unregistering both use this
// table, so removal names the same keys that were written.
Replacements replacements_for(const HalIdentity& identity) {
  return {{"APPID", to_string(identity.row.appid)},
          {"HAL_NAME", identity.hal_name},
          {"SHORT_NAME", std::string(kHalShortName)},
          {"INSTANCE_NUMBER", std::to_string(identity.instance)},
          {"HAL_CLSID", to_string(identity.row.clsid)},
          {"TLB_ID", to_string(kHalTypeLibrary)},
          {"MODULE", identity.module},
          {"MRV_HAL_CATEGORY_ID", to_string(kHalCategory)}};
}

RegistryScriptTarget script_target(RegistrationTarget target) {
  RegistryScriptTarget script;
  script.per_user_classes = target.per_user;
  return script;
}

// The registering user's notice; there is no desktop to show it on.
void notice(const HalIdentity& identity, const char* text) {
  std::fprintf(stderr, "%s: %s\n", identity.hal_name.c_str(), text);
}

// Stops and deletes an installed service of the HAL's name; none installed is fine.
HRESULT remove_service(const HalIdentity& identity) {
  // Stopping comes before deleting, and also tells whether the service exists at all.
  Win32Error error = stop_service(identity.hal_name);
  if (error == kErrorServiceDoesNotExist) return S_OK;
  // A failed stop is only reported. The delete below is still tried, and its result alone decides
  // what is returned.
  if (error != kErrorSuccess && error != kErrorServiceNotActive) notice(identity, "Could not stop service");
  error = delete_service(identity.hal_name);
  // A service that vanished between the two calls counts as removed.
  if (error == kErrorSuccess || error == kErrorServiceDoesNotExist) return S_OK;
  notice(identity, "Could not delete service");
  return E_FAIL;
}

bool install(const HalIdentity& identity) {
  ServiceConfig config;
  config.name = identity.hal_name;
  config.display_name = identity.hal_name;
  // The quotes keep a path with spaces in one piece; unquoted, "C:\Program Files\x.exe" could be
  // read as the program "C:\Program" with arguments.
  config.binary_path = "\"" + identity.module + "\"";
  config.type = kServiceWin32OwnProcess;
  config.start = kServiceAutoStart;
  config.error_control = kServiceErrorNormal;
  // The service manager starts RPCSS first, because COM can't serve the class without it.
  config.dependencies = {"RPCSS"};
  config.account = "LocalSystem";
  Win32Error error = create_service(config);
  // A service that already exists is accepted with the settings it has; this config is not applied
  // to it.
  if (error == kErrorSuccess || error == kErrorServiceExists) return true;
  notice(identity, "Could not start service");
  return false;
}

// The service's AppID values and the service; `touched` names each value
// this run wrote or deleted, also when that step failed.
HRESULT write_service_registration(const HalIdentity& identity, const RegistryKey& app,
                                   std::vector<const char*>& touched) {
  // Noted before the write, so that a write that fails is rolled back as well.
  touched.push_back("LocalService");
  const Win32Error error = app.set_string("LocalService", identity.hal_name);
  if (error != kErrorSuccess) return HRESULT_FROM_WIN32(error);
  // Handing over `touched` lets the permission values join the list that register_service deletes
  // on failure.
  const HRESULT hr = write_app_id_permissions(app, app_id_permission(current_user_sid()), &touched);
  if (FAILED(hr)) return hr;
  // The service is created last, so a failure anywhere leaves only AppID values to take back and
  // no service.
  return install(identity) ? S_OK : E_FAIL;
}

HRESULT register_service(const HalIdentity& identity, const RegistryKey& app) {
  std::vector<const char*> touched;
  HRESULT hr = write_service_registration(identity, app, touched);
  if (FAILED(hr)) {
    // A LocalService without its service would fail every activation; without
    // it the AppID is a local server's again.
    for (const char* name : touched) delete_app_id_value(app, name);
  }
  // Still the failure that started the rollback; the deletions above don't replace it.
  return hr;
}

}  // namespace

HRESULT RegisterAppId(const HalIdentity& identity, bool service, RegistrationTarget target) {
  // Done for both modes, so registering again starts without the old service. If it can't be
  // deleted, the registry is left as it was.
  HRESULT hr = remove_service(identity);
  if (FAILED(hr)) return hr;
  // Has to run before open_app_id, since this script writes the AppID key that is opened next.
  hr = register_script(server_scripts(kKeys).app_id, replacements_for(identity), script_target(target));
  if (FAILED(hr)) return hr;
  RegistryKey app;
  Win32Error error = open_app_id(identity.row.appid, target.per_user, true, app);
  if (error != kErrorSuccess) return HRESULT_FROM_WIN32(error);
  // A LocalService left from an earlier run would make COM look for a service instead of starting
  // the program. Service mode writes it again in register_service.
  hr = drop_local_service(app);
  if (FAILED(hr) || !service) return hr;
  return register_service(identity, app);
}

HRESULT UnregisterAppId(const HalIdentity& identity, RegistrationTarget target) {
  HRESULT hr = remove_service(identity);
  if (FAILED(hr)) return hr;
  RegistryKey app;
  Win32Error error = open_app_id(identity.row.appid, target.per_user, false, app);
  // An AppID key that isn't there is no error: there is no LocalService to drop, and the script
  // still runs. Any other open error ends the removal.
  if (error == kErrorSuccess) {
    hr = drop_local_service(app);
    if (FAILED(hr)) return hr;
  } else if (error != kErrorFileNotFound) {
    return HRESULT_FROM_WIN32(error);
  }
  // Lets go of the key before the script below deletes it.
  app.close();
  return unregister_script(server_scripts(kKeys).app_id, replacements_for(identity), script_target(target));
}

HRESULT RegisterServer(const HalIdentity& identity, RegistrationTarget target) {
  HRESULT hr = register_script(server_scripts(kKeys).class_keys, replacements_for(identity), script_target(target));
  if (FAILED(hr)) return hr;
  // Comes last, so the device key names this class only once its class keys are written. If this
  // step fails, those keys stay.
  return SetCLSID(identity.device_key_path, identity.row.clsid);
}

HRESULT UnregisterServer(const HalIdentity& identity, RegistrationTarget target) {
  // Takes away the class keys only; the AppID is left to UnregisterAppId, which the unregister
  // switches call next.
  return unregister_script(server_scripts(kKeys).class_keys, replacements_for(identity), script_target(target));
}

}  // namespace hal
