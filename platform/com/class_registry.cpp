// The process's class table and its in-process servers.
#include "platform/com/class_registry.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/remote/local_activation.h"
#include "platform/modules/module_loader.h"
#include "platform/registry/registry_key.h"

namespace platform {

namespace {

// Finds a class object for a CLSID, first in a table of objects the process registered itself,
// then through the registry's InprocServer32 entry, whose module is loaded and asked for one.
// CoGetClassObject and CoCreateInstance share class_object_for for this search; CoCreateInstance
// then makes the object and may turn to a local server instead. Two tables hold the state, each
// under its own lock: registrations, named by cookie, and loaded modules, kept until their
// DllCanUnloadNow agrees to unloading. The functions at the end write, read and remove the
// registry entries that activation depends on.
struct Registration {
  std::uint32_t cookie = 0;
  CLSID clsid;
  ComPtr<IUnknown> class_object;
  std::uint32_t context = 0;
  bool single_use = false;
};

// Class objects this process registered for itself.
struct RegisteredClasses {
  std::mutex mutex;
  std::vector<Registration> entries;
  // Cookies start at 1 because CoRegisterClassObject leaves 0 in *cookie when it fails.
  std::uint32_t next_cookie = 1;
};

// The function pointer leads into the module that `library` holds, so it may be called only while
// the entry exists. It is null when the module exports no DllCanUnloadNow.
struct LoadedServer {
  Library library;
  DllCanUnloadNowFunction* can_unload_now = nullptr;
};

// In-process servers loaded by activation, one reference each. Activation
// and unloading hold the lock (recursive: a server may activate another
// class while it answers), so no server is unloaded under an activation.
struct LoadedServers {
  std::recursive_mutex mutex;
  std::map<ModuleHandle, LoadedServer> servers;
};

// Both live until the process ends: a module must not be unloaded under
// objects that other modules' static destructors may still release.
RegisteredClasses& registered() {
  static RegisteredClasses* const table = std::make_unique<RegisteredClasses>().release();
  return *table;
}
LoadedServers& loaded() {
  static LoadedServers* const table = std::make_unique<LoadedServers>().release();
  return *table;
}

// A class object this process registered for a context of `context`.
ComPtr<IUnknown> find_registered(const CLSID& clsid, std::uint32_t context) {
  RegisteredClasses& table = registered();
  std::lock_guard<std::mutex> hold(table.mutex);
  // One shared context bit is enough: an entry registered for 5 (in-process 1, local server 4)
  // matches a request for 4. The earliest matching registration wins.
  auto it = std::find_if(table.entries.begin(), table.entries.end(), [&](const Registration& entry) {
    return entry.clsid == clsid && (entry.context & context) != 0;
  });
  if (it == table.entries.end()) return nullptr;
  ComPtr<IUnknown> found = it->class_object;
  // Erased under the same lock as the search, so two threads can't both get a single-use object.
  // `found` already has its own reference, which keeps the object alive.
  if (it->single_use) table.entries.erase(it);
  return found;
}

std::optional<std::string> inproc_server_path(const CLSID& clsid) { return class_server_entry(clsid, "InprocServer32"); }

// HKCR\CLSID\{clsid} with its description, and its server key `server`
// (InprocServer32, LocalServer32) whose default value is `value`.
Win32Error write_server_entry(const CLSID& clsid, std::string_view description, std::string_view server,
                              std::string_view value, RegSam view, RegistryKey& server_key) {
  RegistryKey class_key;
  // Each step runs only if the ones before it succeeded; the first error is returned, and what was
  // written by then stays.
  Win32Error error = RegistryKey::predefined(RootKey::ClassesRoot)
                         .create("CLSID\\" + to_string(clsid), kKeyAllAccess | view, class_key);
  if (error == kErrorSuccess) error = class_key.set_string("", description);
  if (error == kErrorSuccess) error = class_key.create(server, kKeyAllAccess | view, server_key);
  if (error == kErrorSuccess) error = server_key.set_string("", value);
  return error;
}

// Unloads a server that has no objects left; a server without
// DllCanUnloadNow stays, as Windows keeps it.
void unload_if_unused(LoadedServers& servers, ModuleHandle module) {
  auto it = servers.servers.find(module);
  if (it == servers.servers.end() || it->second.can_unload_now == nullptr) return;
  if (it->second.can_unload_now() == S_OK) servers.servers.erase(it);
}

// The class object of an in-process server. *module names the server when
// this call loaded it (so a failing activation can unload it again).
HRESULT get_inproc_class_object(const CLSID& clsid, const IID& iid, void** object, ModuleHandle* loaded_now) {
  std::optional<std::string> path = inproc_server_path(clsid);
  if (!path) return REGDB_E_CLASSNOTREG;
  LoadedServers& servers = loaded();
  std::lock_guard<std::recursive_mutex> hold(servers.mutex);
  ModuleError error;
  std::optional<Library> library = Library::load(*path, &error);
  // HRESULT_FROM_WIN32(0) is S_OK, so a failed load without a code must not pass its 0 on. The
  // fallback, module not found, is 126 (0x7E) and gives 0x8007007E.
  if (!library) return HRESULT_FROM_WIN32(error.code != kErrorSuccess ? error.code : kErrorModNotFound);
  auto* get_class_object = library->function<DllGetClassObjectFunction>("DllGetClassObject", &error);
  if (get_class_object == nullptr) return HRESULT_FROM_WIN32(error.code);
  ModuleHandle module = library->handle();
  if (!servers.servers.contains(module)) {
    // The table keeps this reference; a repeat load's reference goes with `library`.
    auto* can_unload_now = library->function<DllCanUnloadNowFunction>("DllCanUnloadNow");
    servers.servers.emplace(module, LoadedServer{std::move(*library), can_unload_now});
    *loaded_now = module;
  }
  HRESULT hr = get_class_object(clsid, iid, object);
  // Only a module new to the table has set *loaded_now. A server loaded earlier stays loaded when
  // it fails here, until CoFreeUnusedLibraries.
  if (FAILED(hr) && *loaded_now != nullptr) {
    unload_if_unused(servers, module);
    *loaded_now = nullptr;
  }
  return hr;
}

HRESULT class_object_for(const CLSID& clsid, std::uint32_t context, const IID& iid, void** object,
                         ModuleHandle* loaded_now) {
  // The process's own registration ends the search even when its QueryInterface fails, and a
  // single-use one is spent by then.
  if (ComPtr<IUnknown> own = find_registered(clsid, context)) return own->QueryInterface(iid, object);
  if ((context & CLSCTX_INPROC_SERVER) != 0) return get_inproc_class_object(clsid, iid, object, loaded_now);
  return REGDB_E_CLASSNOTREG;
}

}  // namespace

HRESULT CoGetClassObject(const CLSID& clsid, std::uint32_t context, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if ((context & CLSCTX_ALL) == 0) return E_INVALIDARG;
  try {
    ModuleHandle loaded_now = nullptr;
    return class_object_for(clsid, context, iid, object, &loaded_now);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, std::uint32_t context, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if ((context & CLSCTX_ALL) == 0) return E_INVALIDARG;
  try {
    ModuleHandle loaded_now = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = class_object_for(clsid, context, IClassFactory::kIid, factory.put_void(), &loaded_now);
    // A module whose DllGetClassObject gives this answer also leads here, not only a missing
    // InprocServer32 entry.
    if (hr == REGDB_E_CLASSNOTREG && (context & CLSCTX_LOCAL_SERVER) != 0) {
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      return remote::create_local_instance(clsid, iid, object);
    }
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(outer, iid, object);
    // The factory may be code of the module, so its reference must go before the module can. If
    // CreateInstance failed with E_NOINTERFACE in a server this call loaded, the server is then
    // asked: S_OK from DllCanUnloadNow drops it, another answer keeps it loaded.
    factory.reset();
    if (FAILED(hr) && loaded_now != nullptr) {
      LoadedServers& servers = loaded();
      std::lock_guard<std::recursive_mutex> hold(servers.mutex);
      unload_if_unused(servers, loaded_now);
    }
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoRegisterClassObject(const CLSID& clsid, IUnknown* class_object, std::uint32_t context, std::uint32_t flags,
                              std::uint32_t* cookie) {
  if (cookie == nullptr || class_object == nullptr) return E_INVALIDARG;
  *cookie = 0;
  if ((context & CLSCTX_ALL) == 0) return E_INVALIDARG;
  try {
    RegisteredClasses& table = registered();
    std::lock_guard<std::mutex> hold(table.mutex);
    Registration entry;
    entry.cookie = table.next_cookie++;
    entry.clsid = clsid;
    entry.class_object = ComPtr<IUnknown>(class_object);
    entry.context = context;
    // REGCLS_SINGLEUSE is 0 in COM, so a bit test could not detect it. Flags of exactly 0 make a
    // single-use entry; with other flags it stays until revoked.
    entry.single_use = flags == REGCLS_SINGLEUSE;
    table.entries.push_back(std::move(entry));
    *cookie = table.entries.back().cookie;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoRevokeClassObject(std::uint32_t cookie) {
  ComPtr<IUnknown> revoked;  // released after the lock
  RegisteredClasses& table = registered();
  std::lock_guard<std::mutex> hold(table.mutex);
  auto it = std::find_if(table.entries.begin(), table.entries.end(),
                         [&](const Registration& entry) { return entry.cookie == cookie; });
  if (it == table.entries.end()) return CO_E_OBJNOTREG;
  // Moving the reference out leaves erase an empty pointer to destroy. A last Release under the
  // lock could run a destructor that calls back into this table, and the mutex is not recursive.
  revoked = std::move(it->class_object);
  table.entries.erase(it);
  return S_OK;
}

// A lookup through here spends a single-use registration just as an activation does.
ComPtr<IUnknown> registered_class_object(const CLSID& clsid, std::uint32_t context) {
  return find_registered(clsid, context);
}

void CoFreeUnusedLibraries() {
  LoadedServers& servers = loaded();
  std::lock_guard<std::recursive_mutex> hold(servers.mutex);
  // The handles are copied first because unload_if_unused erases from the map, which would break a
  // loop running over it. It looks each handle up again, so one that has gone meanwhile is
  // skipped.
  std::vector<ModuleHandle> modules;
  for (const auto& [module, server] : servers.servers) modules.push_back(module);
  for (ModuleHandle module : modules) unload_if_unused(servers, module);
}

Win32Error register_inproc_server(const CLSID& clsid, std::string_view description, std::string_view module_path,
                                  std::string_view threading_model, RegSam view) {
  RegistryKey server_key;
  Win32Error error = write_server_entry(clsid, description, "InprocServer32", module_path, view, server_key);
  if (error == kErrorSuccess && !threading_model.empty()) error = server_key.set_string("ThreadingModel", threading_model);
  return error;
}

Win32Error register_local_server(const CLSID& clsid, std::string_view description, std::string_view command_line,
                                 RegSam view) {
  RegistryKey server_key;
  return write_server_entry(clsid, description, "LocalServer32", command_line, view, server_key);
}

// An empty default value counts as no entry, so activation answers REGDB_E_CLASSNOTREG instead of
// trying to load an empty path.
std::optional<std::string> class_server_entry(const CLSID& clsid, std::string_view server, RegSam view) {
  RegistryKey key;
  std::string value;
  if (RegistryKey::predefined(RootKey::ClassesRoot)
              .open("CLSID\\" + to_string(clsid) + "\\" + std::string(server), kKeyQueryValue | view, key) != kErrorSuccess ||
      key.get_string("", value) != kErrorSuccess || value.empty()) {
    return std::nullopt;
  }
  return value;
}

Win32Error unregister_class(const CLSID& clsid, RegSam view) {
  RegistryKey classes;
  Win32Error error = RegistryKey::predefined(RootKey::ClassesRoot).open("CLSID", kKeyAllAccess | view, classes);
  if (error == kErrorSuccess) error = classes.delete_tree(to_string(clsid));
  return error;
}

}  // namespace platform
