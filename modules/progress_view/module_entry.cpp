// MRVPrgsView's entry points: the class object with the module's logging,
// unloading, and (un)registration.
#include <atomic>
#include <optional>
#include <string>

#include "common/logging/diagnostics.h"
#include "modules/progress_view/prgsview_object.h"
#include "modules/progress_view/registration.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"
#include "platform/modules/module_loader.h"
#include "platform/text/case_fold.h"
#include "platform/text/utf.h"

namespace progress_view {
namespace {

// Set by DllInstall(…, "user"): later registrations go to the user's classes.
std::atomic<bool> per_user_registration{false};

// The Windows path of this module's file (InprocServer32); empty when it
// can't be told or is too long for the registry's server entry.
std::string ModulePathForScripts() {
  static const char anchor = 0;
  std::optional<std::filesystem::path> host = platform::host_file_containing(&anchor);
  if (!host) return {};
  std::optional<std::string> path = platform::host_to_windows_path(*host, platform::MachineRoot::current());
  return path && path->size() <= 260 ? *path : std::string();
}

}  // namespace
}  // namespace progress_view

using namespace progress_view;

COM_SERVER_EXPORT platform::HRESULT DllGetClassObject(const platform::CLSID& clsid, const platform::IID& iid,
                                                       void** object) {
  return platform::guarded_call([&]() -> platform::HRESULT {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    common::StartDiagnostics("Kestrelon", "MRVPrgsView");
    if (clsid != CLSID_MRVPrgsView) return platform::CLASS_E_CLASSNOTAVAILABLE;
    auto factory =
        platform::make_com_object<platform::ClassFactory>(ModuleUsage(), platform::creator_of<CMRVPrgsView>());
    return platform::query_out(factory, iid, object);
  });
}

COM_SERVER_EXPORT platform::HRESULT DllCanUnloadNow() {
  return platform::guarded_call([]() -> platform::HRESULT {
    if (ModuleUsage().in_use()) return platform::S_FALSE;
    common::StopDiagnostics();
    return platform::S_OK;
  });
}

COM_SERVER_EXPORT platform::HRESULT DllRegisterServer() {
  return platform::guarded_call([]() -> platform::HRESULT {
    const platform::HRESULT hr = RegisterModule(ModulePathForScripts(), per_user_registration);
    if (hr != platform::S_OK) return hr;
    // The category is a courtesy to pipeline hosts: its result is not ours to report.
    RegisterPipelineCategory(CLSID_MRVPrgsView, per_user_registration);
    return platform::S_OK;
  });
}

COM_SERVER_EXPORT platform::HRESULT DllUnregisterServer() {
  return platform::guarded_call([]() -> platform::HRESULT {
    const platform::HRESULT hr = UnregisterModule(ModulePathForScripts(), per_user_registration);
    UnregisterPipelineCategory(CLSID_MRVPrgsView, per_user_registration);
    return hr;
  });
}

COM_SERVER_EXPORT platform::HRESULT DllInstall(std::int32_t bInstall, const char16_t* pszCmdLine) {
  return platform::guarded_call([&]() -> platform::HRESULT {
    if (pszCmdLine != nullptr) {
      std::optional<std::string> line = platform::utf16_to_utf8(pszCmdLine);
      if (line && platform::iequals(*line, "user")) per_user_registration = true;
    }
    if (bInstall == 0) return DllUnregisterServer();
    const platform::HRESULT hr = DllRegisterServer();
    if (platform::FAILED(hr)) DllUnregisterServer();
    return hr;
  });
}
