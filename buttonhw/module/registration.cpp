// JLDUNE9X's registry scripts.
#include "buttonhw/module/registration.h"

#include "buttonhw/module/hardware_interface.h"
#include "platform/com/registry_script/registry_script.h"
#include "platform/registry/registry_types.h"

namespace buttonhw {

namespace {

// Resource REGISTRY 101.
constexpr const char* kAppIdScript = R"(
HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s '%PD_JL4HAL_NAME%'
    '%PD_JL4HAL_NAME%.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

// Resource REGISTRY 102.
constexpr const char* kClassScript = R"(
HKCR
{
  KesJL4.Hardware.%SHORT_NAME%.1 = s 'Scanner_%SHORT_NAME% Class'
  {
    CLSID = s '%JL4HAL_CLSID%'
  }
  KesJL4.Hardware.%SHORT_NAME% = s 'Scanner_%SHORT_NAME% Class'
  {
    CLSID = s '%JL4HAL_CLSID%'
    CurVer = s 'KesJL4.Hardware.%SHORT_NAME%.1'
  }
  NoRemove CLSID
  {
    ForceRemove %JL4HAL_CLSID% = s 'Scanner_%SHORT_NAME% Class'
    {
      ProgID = s 'KesJL4.Hardware.%SHORT_NAME%.1'
      VersionIndependentProgID = s 'KesJL4.Hardware.%SHORT_NAME%'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      TypeLib = s '%TLB_ID%'
      'Implemented Categories'
      {
        %JL4_MODULE_CATEGORY_ID%
      }
    }
  }
}
)";

// The type library's registration (TYPELIB 1 of the module).
constexpr const char* kTypeLibScript = R"(
HKCR
{
  NoRemove TypeLib
  {
    ForceRemove %TLB_ID%
    {
      1.0 = s 'DUNE9XJL4HAL 1.0 Type Library'
      {
        0
        {
          win32 = s '%MODULE%'
        }
        FLAGS = s '0'
      }
    }
  }
}
)";

platform::Replacements ReplacementsFor(const std::string& module_path) {
  return {{"APPID", "{03A40C79-62A0-4451-8CC0-7FF6D35A956A}"},
          {"PD_JL4HAL_NAME", "JLDUNE9X"},
          {"JL4HAL_CLSID", platform::to_string(CLSID_Scanner_DUNE9X)},
          {"SHORT_NAME", "DUNE9X"},
          {"TLB_ID", platform::to_string(LIBID_DUNE9XJL4HALLib)},
          {"JL4_MODULE_CATEGORY_ID", "{7E8EE208-5384-4bcf-8DA0-5F4ECA43D2A0}"},
          {"MODULE", module_path}};
}

platform::RegistryScriptTarget TargetFor(bool per_user) { return {per_user, platform::kKeyWow64_32Key}; }

}  // namespace

platform::HRESULT RegisterHardwareInterface(const std::string& module_path, bool per_user) {
  // Without its own path the class would be registered with an empty server.
  if (module_path.empty()) return platform::HRESULT_FROM_WIN32(platform::kErrorModNotFound);
  const platform::Replacements replacements = ReplacementsFor(module_path);
  const platform::RegistryScriptTarget target = TargetFor(per_user);
  return platform::register_scripts({kAppIdScript, kClassScript, kTypeLibScript}, replacements, target);
}

platform::HRESULT UnregisterHardwareInterface(const std::string& module_path, bool per_user) {
  const platform::Replacements replacements = ReplacementsFor(module_path);
  const platform::RegistryScriptTarget target = TargetFor(per_user);
  return platform::unregister_scripts({kClassScript, kTypeLibScript, kAppIdScript}, replacements, target);
}

}  // namespace buttonhw
