/*
 * Writes and removes the registry entries through which COM finds the module's class. The key
 * description is a template with placeholders; server_scripts turns it into an AppID script and a
 * class script, and a table of replacements built around the module's path supplies the values.
 * Both entry points run the two scripts once for each registry view, machine-wide or per user, and
 * share no state beyond the constants.
 */
#include "modules/inproc_hal/registration.h"

#include "modules/inproc_hal/hal_id_list.h"
#include "modules/inproc_hal/inproc_coclass.h"
#include "platform/com/registry_script/registry_script.h"
#include "platform/com/server_registration.h"

namespace inproc_hal {

namespace {

// Registered for 64- and 32-bit clients alike.
constexpr platform::ComServerKeys kKeys{.app_name = "%PD_INPROC_NAME%",
                                        .app_file = "%PD_INPROC_NAME%.DLL",
                                        .prog_id = "MRVHAL%SHORT_NAME%InProc.MRVHAL%SHORT_NAME%InProc",
                                        .class_name = "MRVHAL%SHORT_NAME%InProc Class",
                                        .kind = platform::ServerKind::kInProcess,
                                        .threading_model = "Both",
                                        .programmable = true,
                                        .clsid = "HAL_CLSID",
                                        .libid = "TLB_ID",
                                        .category = "MRV_MODULE_CATEGORY_ID"};

// The names here must match the placeholders used in kKeys: with PD_INPROC_NAME given as DUNE9XIP,
// the app_file template stands for DUNE9XIP.DLL.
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

// Stops at the first script that doesn't return S_OK. What was written before stays in place, so a
// failure in the second view leaves the first one registered.
platform::HRESULT RegisterModule(const std::string& module_path, bool per_user) {
  // Without its own path the class would be registered with an empty server.
  if (module_path.empty()) return platform::HRESULT_FROM_WIN32(platform::kErrorModNotFound);
  const platform::Replacements replacements = ReplacementsFor(module_path);
  const platform::ComServerScripts scripts = platform::server_scripts(kKeys);
  for (platform::RegSam view : kViews) {
    platform::RegistryScriptTarget target{per_user, view};
    platform::HRESULT hr = platform::register_script(scripts.app_id, replacements, target);
    if (hr == platform::S_OK) hr = platform::register_script(scripts.class_keys, replacements, target);
    if (hr != platform::S_OK) return hr;
  }
  return platform::S_OK;
}

// Unlike registering, this goes on after a failure, to remove as much as it can, and returns the
// first result that wasn't S_OK. The class script goes before the AppID script, the reverse of
// registering.
platform::HRESULT UnregisterModule(const std::string& module_path, bool per_user) {
  const platform::Replacements replacements = ReplacementsFor(module_path);
  const platform::ComServerScripts scripts = platform::server_scripts(kKeys);
  platform::HRESULT first = platform::S_OK;
  for (platform::RegSam view : kViews) {
    platform::RegistryScriptTarget target{per_user, view};
    platform::HRESULT hr = platform::unregister_script(scripts.class_keys, replacements, target);
    if (first == platform::S_OK) first = hr;
    hr = platform::unregister_script(scripts.app_id, replacements, target);
    if (first == platform::S_OK) first = hr;
  }
  return first;
}

}  // namespace inproc_hal
