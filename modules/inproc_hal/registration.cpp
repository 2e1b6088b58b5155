#include "modules/inproc_hal/registration.h"

#include "modules/inproc_hal/hal_id_list.h"
#include "modules/inproc_hal/inproc_coclass.h"
#include "platform/com/registry_script/registry_script.h"

namespace inproc_hal {

namespace {

constexpr const char* kAppIdScript = R"(
HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s '%PD_INPROC_NAME%'
    '%PD_INPROC_NAME%.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

constexpr const char* kClassScript = R"(
HKCR
{
  MRVHAL%SHORT_NAME%InProc.MRVHAL%SHORT_NAME%InProc.1 = s 'MRVHAL%SHORT_NAME%InProc Class'
  {
    CLSID = s '%HAL_CLSID%'
  }
  MRVHAL%SHORT_NAME%InProc.MRVHAL%SHORT_NAME%InProc = s 'MRVHAL%SHORT_NAME%InProc Class'
  {
    CLSID = s '%HAL_CLSID%'
    CurVer = s 'MRVHAL%SHORT_NAME%InProc.MRVHAL%SHORT_NAME%InProc.1'
  }
  NoRemove CLSID
  {
    ForceRemove %HAL_CLSID% = s 'MRVHAL%SHORT_NAME%InProc Class'
    {
      ProgID = s 'MRVHAL%SHORT_NAME%InProc.MRVHAL%SHORT_NAME%InProc.1'
      VersionIndependentProgID = s 'MRVHAL%SHORT_NAME%InProc.MRVHAL%SHORT_NAME%InProc'
      ForceRemove Programmable
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
      TypeLib = s '%TLB_ID%'
      'Implemented Categories'
      {
        %MRV_MODULE_CATEGORY_ID%
      }
    }
  }
}
)";

platform::Replacements ReplacementsFor(const std::string& module_path) {
  return {{"APPID", "{4BE10F1F-9A22-4396-8964-334851434247}"},
          {"PD_INPROC_NAME", "DUNE9XIP"},
          {"SHORT_NAME", std::string(kModelShortName)},
          {"HAL_CLSID", platform::to_string(CLSID_MRVHALDUNE9XInProc)},
          {"TLB_ID", "{F2DA940C-5E22-4E6C-BF4D-F66679CB3A00}"},
          {"MODULE", module_path},
          {"MRV_MODULE_CATEGORY_ID", "{8457C2BA-C251-4067-96A9-020BBA31B91B}"}};
}

constexpr platform::RegSam kViews[] = {platform::kKeyWow64_64Key, platform::kKeyWow64_32Key};

}  // namespace

platform::HRESULT RegisterModule(const std::string& module_path, bool per_user) {
  // Without its own path the class would be registered with an empty server.
  if (module_path.empty()) return platform::HRESULT_FROM_WIN32(platform::kErrorModNotFound);
  const platform::Replacements replacements = ReplacementsFor(module_path);
  for (platform::RegSam view : kViews) {
    platform::RegistryScriptTarget target{per_user, view};
    platform::HRESULT hr = platform::register_script(kAppIdScript, replacements, target);
    if (hr == platform::S_OK) hr = platform::register_script(kClassScript, replacements, target);
    if (hr != platform::S_OK) return hr;
  }
  return platform::S_OK;
}

platform::HRESULT UnregisterModule(const std::string& module_path, bool per_user) {
  const platform::Replacements replacements = ReplacementsFor(module_path);
  platform::HRESULT first = platform::S_OK;
  for (platform::RegSam view : kViews) {
    platform::RegistryScriptTarget target{per_user, view};
    platform::HRESULT hr = platform::unregister_script(kClassScript, replacements, target);
    if (first == platform::S_OK) first = hr;
    hr = platform::unregister_script(kAppIdScript, replacements, target);
    if (first == platform::S_OK) first = hr;
  }
  return first;
}

}  // namespace inproc_hal
