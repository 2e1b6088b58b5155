// MRVPrgsView's registry scripts and its pipeline-module category.
#include "modules/progress_view/registration.h"

#include "modules/progress_view/prgsview_interfaces.h"
#include "platform/com/component_categories.h"
#include "platform/com/registry_script/registry_script.h"

namespace progress_view {

namespace {

constexpr platform::CATID kPipelineModuleCategory = platform::guid("{8457C2BA-C251-4067-96A9-020BBA31B91B}");

// Resource REGISTRY 101.
constexpr const char* kAppIdScript = R"(
HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'MRVPrgsView'
    'MRVPrgsView.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

// Resource REGISTRY 103.
constexpr const char* kClassScript = R"(
HKCR
{
  MRVPrgsView.MRVPrgsView.1 = s 'MRVPrgsView Class'
  {
    CLSID = s '%CLSID%'
  }
  MRVPrgsView.MRVPrgsView = s 'MRVPrgsView Class'
  {
    CLSID = s '%CLSID%'
    CurVer = s 'MRVPrgsView.MRVPrgsView.1'
  }
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s 'MRVPrgsView Class'
    {
      ProgID = s 'MRVPrgsView.MRVPrgsView.1'
      VersionIndependentProgID = s 'MRVPrgsView.MRVPrgsView'
      ForceRemove Programmable
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
      TypeLib = s '%LIBID%'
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
    ForceRemove %LIBID%
    {
      1.0 = s 'MRVPrgsView 1.0 Type Library'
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
  return {{"APPID", "{A52A8807-AD3D-4114-9FDB-F987F2531DE5}"},
          {"CLSID", platform::to_string(CLSID_MRVPrgsView)},
          {"LIBID", platform::to_string(LIBID_MRVPrgsViewLib)},
          {"MODULE", module_path}};
}

platform::RegistryScriptTarget TargetFor(bool per_user) { return {per_user, platform::kKeyWow64_32Key}; }

}  // namespace

platform::HRESULT RegisterModule(const std::string& module_path, bool per_user) {
  // Without its own path the class would be registered with an empty server.
  if (module_path.empty()) return platform::HRESULT_FROM_WIN32(platform::kErrorModNotFound);
  const platform::Replacements replacements = ReplacementsFor(module_path);
  const platform::RegistryScriptTarget target = TargetFor(per_user);
  return platform::register_scripts({kAppIdScript, kClassScript, kTypeLibScript}, replacements, target);
}

platform::HRESULT UnregisterModule(const std::string& module_path, bool per_user) {
  const platform::Replacements replacements = ReplacementsFor(module_path);
  const platform::RegistryScriptTarget target = TargetFor(per_user);
  return platform::unregister_scripts({kClassScript, kTypeLibScript, kAppIdScript}, replacements, target);
}

platform::HRESULT RegisterPipelineCategory(const platform::CLSID& clsid, bool per_user) {
  const platform::CategoryInfo info{kPipelineModuleCategory, kPipelineCategoryLocale, kPipelineCategoryDescription};
  platform::HRESULT hr = platform::RegisterCategories({&info, 1}, TargetFor(per_user));
  if (hr == platform::S_OK) hr = platform::RegisterClassImplCategories(clsid, {&kPipelineModuleCategory, 1}, TargetFor(per_user));
  return hr;
}

platform::HRESULT UnregisterPipelineCategory(const platform::CLSID& clsid, bool per_user) {
  // The category stays: other modules belong to it too.
  return platform::UnRegisterClassImplCategories(clsid, {&kPipelineModuleCategory, 1}, TargetFor(per_user));
}

}  // namespace progress_view
