// The HAL program's registry scripts and their runs.
#include "hal/server/hal_registration.h"

#include "hal/process/hal_instance_table.h"
#include "hal/server/device_values.h"
#include "platform/com/registry_script/registry_script.h"
#include "platform/registry/registry_key.h"

namespace hal {

namespace {

using namespace platform;

constexpr const char* kAppIdScript = R"(
HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s '%HAL_NAME%'
    '%HAL_NAME%.EXE'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

constexpr const char* kClassScript = R"(
HKCR
{
  MRVHAL%SHORT_NAME%Service.MRVHAL%SHORT_NAME%_%INSTANCE_NUMBER%.1 = s 'MRVHAL%SHORT_NAME%_%INSTANCE_NUMBER% Class'
  {
    CLSID = s '%HAL_CLSID%'
  }
  MRVHAL%SHORT_NAME%Service.MRVHAL%SHORT_NAME%_%INSTANCE_NUMBER% = s 'MRVHAL%SHORT_NAME%_%INSTANCE_NUMBER% Class'
  {
    CLSID = s '%HAL_CLSID%'
    CurVer = s 'MRVHAL%SHORT_NAME%Service.MRVHAL%SHORT_NAME%_%INSTANCE_NUMBER%.1'
  }
  NoRemove CLSID
  {
    ForceRemove %HAL_CLSID% = s 'MRVHAL%SHORT_NAME%_%INSTANCE_NUMBER% Class'
    {
      val AppID = s '%APPID%'
      ProgID = s 'MRVHAL%SHORT_NAME%Service.MRVHAL%SHORT_NAME%_%INSTANCE_NUMBER%.1'
      VersionIndependentProgID = s 'MRVHAL%SHORT_NAME%Service.MRVHAL%SHORT_NAME%_%INSTANCE_NUMBER%'
      LocalServer32 = s '%MODULE%'
      TypeLib = s '%TLB_ID%'
      'Implemented Categories'
      {
        %MRV_HAL_CATEGORY_ID%
      }
    }
  }
}
)";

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

// The AppID's key as this registration sees it: the user's classes for a
// per-user one.
Win32Error open_app_id(const HalIdentity& identity, RegistrationTarget target, bool create, RegistryKey& key) {
  RegistryKey classes;
  Win32Error error = kErrorSuccess;
  if (target.per_user) {
    error = RegistryKey::predefined(RootKey::CurrentUser).create("Software\\Classes", kKeyAllAccess, classes);
  } else {
    classes = RegistryKey::predefined(RootKey::ClassesRoot);
  }
  if (error != kErrorSuccess) return error;
  const std::string path = "AppID\\" + to_string(identity.row.appid);
  return create ? classes.create(path, kKeyAllAccess, key) : classes.open(path, kKeyAllAccess, key);
}

HRESULT delete_local_service(const RegistryKey& app) {
  Win32Error error = app.delete_value("LocalService");
  return error == kErrorSuccess || error == kErrorFileNotFound ? S_OK : HRESULT_FROM_WIN32(error);
}

}  // namespace

HRESULT RegisterAppId(const HalIdentity& identity, bool service, RegistrationTarget target) {
  if (service) return E_NOTIMPL;
  HRESULT hr = register_script(kAppIdScript, replacements_for(identity), script_target(target));
  if (FAILED(hr)) return hr;
  RegistryKey app;
  Win32Error error = open_app_id(identity, target, true, app);
  if (error != kErrorSuccess) return HRESULT_FROM_WIN32(error);
  return delete_local_service(app);
}

HRESULT UnregisterAppId(const HalIdentity& identity, RegistrationTarget target) {
  RegistryKey app;
  Win32Error error = open_app_id(identity, target, false, app);
  if (error == kErrorSuccess) {
    HRESULT hr = delete_local_service(app);
    if (FAILED(hr)) return hr;
  } else if (error != kErrorFileNotFound) {
    return HRESULT_FROM_WIN32(error);
  }
  app.close();
  return unregister_script(kAppIdScript, replacements_for(identity), script_target(target));
}

HRESULT RegisterServer(const HalIdentity& identity, RegistrationTarget target) {
  HRESULT hr = register_script(kClassScript, replacements_for(identity), script_target(target));
  if (FAILED(hr)) return hr;
  return SetCLSID(identity.device_key_path, identity.row.clsid);
}

HRESULT UnregisterServer(const HalIdentity& identity, RegistrationTarget target) {
  return unregister_script(kClassScript, replacements_for(identity), script_target(target));
}

}  // namespace hal
