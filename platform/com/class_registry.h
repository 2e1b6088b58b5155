// Activation: CoCreateInstance and CoGetClassObject find a class first among
// the class objects this process registered for itself, then, for in-process
// servers, under HKCR\CLSID\{clsid}\InprocServer32 in the caller's registry
// view, loading that module and asking its DllGetClassObject. A server stays
// loaded until CoFreeUnusedLibraries finds that its DllCanUnloadNow says S_OK;
// a failed activation unloads a server it loaded, unless the server still
// has objects.
//
// Results: REGDB_E_CLASSNOTREG for a class found nowhere, the loader's error
// as an HRESULT for a module that can't be loaded (0x8007007E) or lacks
// DllGetClassObject (0x8007007F), and whatever the server answers.
// A class found neither way is created by its local server (LocalServer32)
// when the context allows it: see platform/com/remote/local_activation.h.
// CoGetClassObject gives no class objects of other processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/com_ptr.h"
#include "platform/registry/registry_types.h"

namespace platform {

// The entry points of an in-process server module.
using DllGetClassObjectFunction = HRESULT(const CLSID& clsid, const IID& iid, void** object);
using DllCanUnloadNowFunction = HRESULT();
using DllRegisterServerFunction = HRESULT();

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, std::uint32_t context, const IID& iid, void** object);
HRESULT CoGetClassObject(const CLSID& clsid, std::uint32_t context, const IID& iid, void** object);

// Registers a class object of this process for the contexts in `context`;
// *cookie names the registration for CoRevokeClassObject. A single-use
// registration serves one activation and is then revoked.
HRESULT CoRegisterClassObject(const CLSID& clsid, IUnknown* class_object, std::uint32_t context, std::uint32_t flags,
                              std::uint32_t* cookie);
// CO_E_OBJNOTREG for a cookie that names no registration.
HRESULT CoRevokeClassObject(std::uint32_t cookie);

// The class object this process registered for a context of `context`, or
// null (a local server hands its class's objects out through this).
ComPtr<IUnknown> registered_class_object(const CLSID& clsid, std::uint32_t context);

// Unloads every server whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// The typed form: `out` receives interface T of a new object.
template <class T>
HRESULT create_instance(const CLSID& clsid, std::uint32_t context, ComPtr<T>& out) {
  return CoCreateInstance(clsid, nullptr, context, T::kIid, out.put_void());
}

// Registry entries of an in-process class: HKCR\CLSID\{clsid} with its
// description and InprocServer32 = `module_path` (a Windows path) with
// ThreadingModel. `view` may hold a kKeyWow64_* flag.
Win32Error register_inproc_server(const CLSID& clsid, std::string_view description, std::string_view module_path,
                                  std::string_view threading_model, RegSam view = 0);
// Registry entries of a class a program serves: HKCR\CLSID\{clsid} with its
// description and LocalServer32 = `command_line` (a Windows command line).
Win32Error register_local_server(const CLSID& clsid, std::string_view description, std::string_view command_line,
                                 RegSam view = 0);
// The default value of HKCR\CLSID\{clsid}\<server> (InprocServer32,
// LocalServer32) in the caller's view (or in `view`, a kKeyWow64_* flag);
// nullopt when absent or empty.
std::optional<std::string> class_server_entry(const CLSID& clsid, std::string_view server, RegSam view = 0);
// Removes HKCR\CLSID\{clsid} with everything below it.
Win32Error unregister_class(const CLSID& clsid, RegSam view = 0);

}  // namespace platform
