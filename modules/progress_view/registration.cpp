// MRVPrgsView's registry scripts and its pipeline-module category.
#include "modules/progress_view/registration.h"

#include "modules/progress_view/prgsview_interfaces.h"
#include "platform/com/component_categories.h"
#include "platform/com/registry_script/registry_script.h"
#include "platform/com/server_registration.h"

namespace progress_view {

namespace {

// The same id creates the category, adds the class to it and takes the class out again. If it
// changes, classes registered earlier stay listed under the old id.
constexpr platform::CATID kPipelineModuleCategory = platform::guid("{8457C2BA-C251-4067-96A9-020BBA31B91B}");

// Resources REGISTRY 101 and 103 and the type library (TYPELIB 1 of the module).
constexpr platform::ComServerKeys kKeys{.app_name = "MRVPrgsView",
                                       .app_file = "MRVPrgsView.DLL",
                                       .prog_id = "MRVPrgsView.MRVPrgsView",
                                       .class_name = "MRVPrgsView Class",
                                       .kind = platform::ServerKind::kInProcess,
                                       .threading_model = "Both",
                                       .programmable = true,
                                       .type_library = "MRVPrgsView 1.0 Type Library"};

// The values put in place of the names in the registry scripts. Registering and unregistering both
// use this table, so removal resolves to the same AppID, CLSID and LIBID keys that were written.
platform::Replacements ReplacementsFor(const std::string& module_path) {
  return {{"APPID", "{A52A8807-AD3D-4114-9FDB-F987F2531DE5}"},
          {"CLSID", platform::to_string(CLSID_MRVPrgsView)},
          {"LIBID", platform::to_string(LIBID_MRVPrgsViewLib)},
          {"MODULE", module_path}};
}

// The flag selects the 32-bit registry view whatever the bitness of the calling process, so a
// 64-bit installer writes where 32-bit hosts look. per_user must be the same for removal as it was
// for registration, or other keys are addressed.
platform::RegistryScriptTarget TargetFor(bool per_user) { return {per_user, platform::kKeyWow64_32Key}; }

}  // namespace

platform::HRESULT RegisterModule(const std::string& module_path, bool per_user) {
  // Without its own path the class would be registered with an empty server.
  if (module_path.empty()) return platform::HRESULT_FROM_WIN32(platform::kErrorModNotFound);
  const platform::Replacements replacements = ReplacementsFor(module_path);
  const platform::RegistryScriptTarget target = TargetFor(per_user);
  const platform::ComServerScripts scripts = platform::server_scripts(kKeys);
  return platform::register_scripts({scripts.app_id, scripts.class_keys, scripts.type_library}, replacements, target);
}

// The scripts run with the AppID last, where registration puts it first, so the class goes before
// the AppID it belongs to. An empty path is not refused here, unlike in RegisterModule: a module
// that can't tell its path can still be unregistered.
platform::HRESULT UnregisterModule(const std::string& module_path, bool per_user) {
  const platform::Replacements replacements = ReplacementsFor(module_path);
  const platform::RegistryScriptTarget target = TargetFor(per_user);
  const platform::ComServerScripts scripts = platform::server_scripts(kKeys);
  return platform::unregister_scripts({scripts.class_keys, scripts.type_library, scripts.app_id}, replacements, target);
}

// The category with its description comes first, and the class is entered only when that returned
// S_OK. The result is that of the last step tried, so a failure here doesn't say which of the two
// it was.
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
