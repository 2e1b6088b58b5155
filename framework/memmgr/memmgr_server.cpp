// The memory manager as an in-process server module: its entry points.
#include <string>

#include "framework/memmgr/memmgr_objects.h"
#include "platform/com/class_registry.h"
#include "platform/modules/module_loader.h"

using namespace platform;

namespace {

// The Windows name the module is installed under.
constexpr const char* kModuleName = "MRVMemMgr.dll";

// One row of the registration table: a class id and the text registered beside it.
struct ServedClass {
  const CLSID* clsid;
  const char* description;
};

// Both registration and unregistration walk this table, but get_class_object has its own chain of
// ids. A new class must be added in both places to be registered and creatable.
constexpr ServedClass kClasses[] = {
    {&memmgr::CLSID_VBuffer, "VBuffer Class"},
    {&memmgr::CLSID_RasterBlocks, "RasterBlocks Class"},
    {&memmgr::CLSID_RasterBlockDescriptor, "RasterBlockDescriptor Class"},
    {&memmgr::CLSID_PipelineDataObject, "PipelineDataObject Class"},
    {&memmgr::CLSID_ActivityStatus, "ActivityStatus Class"},
};

}  // namespace

COM_SERVER_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  return memmgr::get_class_object(clsid, iid, object);
}

// The answer comes from the usage count that the objects and class factories hold.
COM_SERVER_EXPORT HRESULT DllCanUnloadNow() { return memmgr::memmgr_usage().can_unload(); }

// Registers every class under this module's own path.
COM_SERVER_EXPORT HRESULT DllRegisterServer() {
  try {
    ModuleHandle self = find_loaded_module(kModuleName);
    std::optional<std::string> path = self != nullptr ? module_file_name(self) : std::nullopt;
    // Without a path there is nothing to register the classes under, so this stops before the
    // first entry is written.
    if (!path) return E_UNEXPECTED;
    for (const ServedClass& served : kClasses) {
      Win32Error error = register_inproc_server(*served.clsid, served.description, *path, "Both");
      if (error != kErrorSuccess) return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

// Goes on after a failure so that the remaining classes are still removed, and returns the first
// error met. A class that was not registered counts as removed, so a second call can also succeed.
COM_SERVER_EXPORT HRESULT DllUnregisterServer() {
  try {
    HRESULT result = S_OK;
    for (const ServedClass& served : kClasses) {
      Win32Error error = unregister_class(*served.clsid);
      if (error != kErrorSuccess && error != kErrorFileNotFound && result == S_OK) result = HRESULT_FROM_WIN32(error);
    }
    return result;
  } catch (...) {
    return E_FAIL;
  }
}
