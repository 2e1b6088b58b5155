// JLDUNE9X's entry points: the class object, unloading and (un)registration.
#include <atomic>
#include <optional>
#include <string>

#include "buttonhw/module/dune9x_scanner.h"
#include "buttonhw/module/registration.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"
#include "platform/modules/module_loader.h"
#include "platform/text/case_fold.h"
#include "platform/text/utf.h"

namespace {

// Exports what COM and installers call on an in-process server. Scanner objects are counted in the
// one usage object held here, and DllCanUnloadNow answers from it, so the module isn't unloaded
// under a live object. Registering and unregistering work from the same module path and per-user
// flag, which DllInstall sets before it calls them. Each export runs its body inside guarded_call.
platform::ServerUsage& ModuleUsage() {
  static platform::ServerUsage usage;
  return usage;
}

// Set by DllInstall(…, "user"): later registrations go to the user's classes.
std::atomic<bool> per_user_registration{false};

// The Windows path of this module's file (InprocServer32); empty when it
// can't be told or is longer than the 260 characters the server entry holds.
std::string ModulePathForScripts() {
  // The address of a static lies inside this module's own image, which is how the file is found; a
  // stack or heap address would not do.
  static const char anchor = 0;
  std::optional<std::filesystem::path> host = platform::host_file_containing(&anchor);
  if (!host) return {};
  std::optional<std::string> path = platform::host_to_windows_path(*host, platform::MachineRoot::current());
  return path && path->size() <= 260 ? *path : std::string();
}

}  // namespace

COM_SERVER_EXPORT platform::HRESULT DllGetClassObject(const platform::CLSID& clsid, const platform::IID& iid,
                                                       void** object) {
  return platform::guarded_call([&]() -> platform::HRESULT {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_Scanner_DUNE9X) return platform::CLASS_E_CLASSNOTAVAILABLE;
    auto factory = platform::make_com_object<platform::ClassFactory>(
        ModuleUsage(), [](const platform::IID& wanted, void** created) -> platform::HRESULT {
          // Every object made by the factory gets the module's usage, unlike one built by the
          // default constructor.
          return platform::query_out(platform::make_com_object<CDUNE9X_Scanner>(ModuleUsage()), wanted, created);
        });
    return platform::query_out(factory, iid, object);
  });
}

COM_SERVER_EXPORT platform::HRESULT DllCanUnloadNow() {
  return platform::guarded_call([]() -> platform::HRESULT { return ModuleUsage().can_unload(); });
}

COM_SERVER_EXPORT platform::HRESULT DllRegisterServer() {
  return platform::guarded_call([]() -> platform::HRESULT {
    // An empty path is passed on as it is, and RegisterHardwareInterface refuses it.
    return buttonhw::RegisterHardwareInterface(ModulePathForScripts(), per_user_registration);
  });
}

COM_SERVER_EXPORT platform::HRESULT DllUnregisterServer() {
  return platform::guarded_call([]() -> platform::HRESULT {
    return buttonhw::UnregisterHardwareInterface(ModulePathForScripts(), per_user_registration);
  });
}

COM_SERVER_EXPORT platform::HRESULT DllInstall(std::int32_t bInstall, const char16_t* pszCmdLine) {
  return platform::guarded_call([&]() -> platform::HRESULT {
    if (pszCmdLine != nullptr) {
      std::optional<std::string> line = platform::utf16_to_utf8(pszCmdLine);
      // Case doesn't matter, and other text or text that can't be converted is ignored. The flag
      // is not cleared here, so it stays set while the module is loaded.
      if (line && platform::iequals(*line, "user")) per_user_registration = true;
    }
    // The flag is read first, so an uninstall with "user" removes the user's classes.
    if (bInstall == 0) return DllUnregisterServer();
    const platform::HRESULT hr = DllRegisterServer();
    // A failed registration may have written some of its keys, so they are removed again. The
    // caller gets the first error, not the result of the cleanup.
    if (platform::FAILED(hr)) DllUnregisterServer();
    return hr;
  });
}
