// JLDUNE9X's registry scripts.
#include "buttonhw/module/registration.h"

#include "buttonhw/module/hardware_interface.h"
#include "platform/com/registry_script/registry_script.h"
#include "platform/com/server_registration.h"
#include "platform/registry/registry_types.h"

namespace buttonhw {

namespace {

// Resources REGISTRY 101 and 102 and the type library (TYPELIB 1 of the
// module).
constexpr platform::ComServerKeys kKeys{.app_name = "%PD_JL4HAL_NAME%",
                                        .app_file = "%PD_JL4HAL_NAME%.DLL",
                                        .prog_id = "KesJL4.Hardware.%SHORT_NAME%",
                                        .class_name = "Scanner_%SHORT_NAME% Class",
                                        .kind = platform::ServerKind::kInProcess,
                                        .threading_model = "Apartment",
                                        .type_library = "DUNE9XJL4HAL 1.0 Type Library",
                                        .clsid = "JL4HAL_CLSID",
                                        .libid = "TLB_ID",
                                        .category = "JL4_MODULE_CATEGORY_ID"};

// Values for the %NAME% places in the scripts: the prog id KesJL4.Hardware.%SHORT_NAME% becomes
// KesJL4.Hardware.DUNE9X, and %PD_JL4HAL_NAME%.DLL becomes JLDUNE9X.DLL. Registering and
// unregistering both take them from here, so they name the same keys.
platform::Replacements ReplacementsFor(const std::string& module_path) {
  return {{"APPID", "{03A40C79-62A0-4451-8CC0-7FF6D35A956A}"},
          {"PD_JL4HAL_NAME", "JLDUNE9X"},
          {"JL4HAL_CLSID", platform::to_string(CLSID_Scanner_DUNE9X)},
          {"SHORT_NAME", "DUNE9X"},
          {"TLB_ID", platform::to_string(LIBID_DUNE9XJL4HALLib)},
          {"JL4_MODULE_CATEGORY_ID", "{7E8EE208-5384-4bcf-8DA0-5F4ECA43D2A0}"},
          {"MODULE", module_path}};
}

// The 32-bit registry view is chosen whatever the module's own width, and both directions must use
// it, or the removal would look in another view than the one written.
platform::RegistryScriptTarget TargetFor(bool per_user) { return {per_user, platform::kKeyWow64_32Key}; }

}  // namespace

platform::HRESULT RegisterHardwareInterface(const std::string& module_path, bool per_user) {
  // Without its own path the class would be registered with an empty server.
  if (module_path.empty()) return platform::HRESULT_FROM_WIN32(platform::kErrorModNotFound);
  const platform::Replacements replacements = ReplacementsFor(module_path);
  const platform::RegistryScriptTarget target = TargetFor(per_user);
  const platform::ComServerScripts scripts = platform::server_scripts(kKeys);
  // The application entry is written first, then the class and the type library. DllInstall takes
  // care of undoing a partial result; this function doesn't.
  return platform::register_scripts({scripts.app_id, scripts.class_keys, scripts.type_library}, replacements, target);
}

// An empty path is accepted here, unlike in registration, so an attempt to remove the keys is made
// even when the module's file can't be told.
platform::HRESULT UnregisterHardwareInterface(const std::string& module_path, bool per_user) {
  const platform::Replacements replacements = ReplacementsFor(module_path);
  const platform::RegistryScriptTarget target = TargetFor(per_user);
  const platform::ComServerScripts scripts = platform::server_scripts(kKeys);
  // The app_id script comes first in registration and last here, so the class and the type library
  // go before the application entry.
  return platform::unregister_scripts({scripts.class_keys, scripts.type_library, scripts.app_id}, replacements,
                                      target);
}

}  // namespace buttonhw
