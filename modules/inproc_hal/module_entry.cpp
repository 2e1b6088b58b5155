// DUNE9XIP's entry points: the load-time set-up, the class object with the
// module's logging, unloading, and (un)registration.
#include <atomic>
#include <string>
#include <string_view>

#include "common/logging/diagnostics.h"
#include "common/util/module_instance.h"
#include "common/util/path_setup.h"
#include "hal/remote/imrvhal_marshal.h"
#include "modules/inproc_hal/hal_id_list.h"
#include "modules/inproc_hal/inproc_coclass.h"
#include "modules/inproc_hal/own_path.h"
#include "modules/inproc_hal/registration.h"
#include "platform/text/case_fold.h"
#include "platform/text/utf.h"

namespace inproc_hal {
namespace {

// Set by DllInstall(…, "user"): later registrations go to the user's classes.
std::atomic<bool> per_user_registration{false};

// MODULE of the scripts: empty when the path can't be read or is too long.
std::string ModulePathForScripts() {
  std::string path = OwnModulePath().value_or("");
  return path.size() > 260 ? std::string() : path;
}

__attribute__((constructor)) void ModuleAttach() {
  static const char anchor = 0;
  common::SetModuleInstance(const_cast<char*>(&anchor));
  // The proxy of the HAL process's objects; the module stays loaded
  // (linked nodelete) so the registered proxy code never goes away.
  hal::register_imrvhal_marshaler();
  try {
    common::AddCommonFilesToPath("Kestrelon2010");
  } catch (...) {
  }
}

template <class Call>
platform::HRESULT Guarded(Call&& call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return platform::E_OUTOFMEMORY;
  } catch (...) {
    return platform::E_FAIL;
  }
}

}  // namespace
}  // namespace inproc_hal

using namespace inproc_hal;

COM_SERVER_EXPORT platform::HRESULT DllGetClassObject(const platform::CLSID& clsid, const platform::IID& iid,
                                                       void** object) {
  return Guarded([&]() -> platform::HRESULT {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    common::StartDiagnostics("Kestrelon", "DUNE9XIPHAL");
    if (clsid != CLSID_MRVHALDUNE9XInProc) return platform::CLASS_E_CLASSNOTAVAILABLE;
    auto factory = platform::make_com_object<platform::ClassFactory>(
        ModuleUsage(), platform::creator_of<CMRVHALDUNE9XInProc>());
    return platform::query_out(factory, iid, object);
  });
}

COM_SERVER_EXPORT platform::HRESULT DllCanUnloadNow() {
  return Guarded([]() -> platform::HRESULT {
    if (ModuleUsage().in_use()) return platform::S_FALSE;
    common::StopDiagnostics();
    return platform::S_OK;
  });
}

COM_SERVER_EXPORT platform::HRESULT DllRegisterServer() {
  return Guarded([] { return RegisterModule(ModulePathForScripts(), per_user_registration); });
}

COM_SERVER_EXPORT platform::HRESULT DllUnregisterServer() {
  return Guarded([] { return UnregisterModule(ModulePathForScripts(), per_user_registration); });
}

COM_SERVER_EXPORT platform::HRESULT DllInstall(std::int32_t bInstall, const char16_t* pszCmdLine) {
  return Guarded([&]() -> platform::HRESULT {
    if (pszCmdLine != nullptr) {
      std::optional<std::string> line = platform::utf16_to_utf8(pszCmdLine);
      if (line && platform::iequals(*line, "user")) per_user_registration = true;
    }
    if (bInstall == 0) return DllUnregisterServer();
    platform::HRESULT hr = DllRegisterServer();
    if (platform::FAILED(hr)) DllUnregisterServer();
    return hr;
  });
}
