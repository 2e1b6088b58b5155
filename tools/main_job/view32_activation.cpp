/*
 * Finds a class's module path in the 32-bit registry view, loads that module into this process,
 * and gets the object through the module's own class factory. Each step returns its own error
 * code, so a caller can tell a missing registration from a module that won't load.
 */
#include "tools/main_job/view32_activation.h"

#include <string>

#include "platform/com/class_registry.h"
#include "platform/registry/registry_key.h"

namespace mainjob {

platform::HRESULT CreateFromView32(const platform::CLSID& clsid, View32Object* out) {
  platform::RegistryKey key;
  std::string path;
  if (platform::RegistryKey::predefined(platform::RootKey::ClassesRoot)
              .open("CLSID\\" + platform::to_string(clsid) + "\\InprocServer32",
                    platform::kKeyRead | platform::kKeyWow64_32Key, key) != platform::kErrorSuccess ||
      key.get_string("", path) != platform::kErrorSuccess || path.empty()) {
    return platform::REGDB_E_CLASSNOTREG;
  }
  // The module goes into `out` before any of its code runs, so it stays loaded after this function
  // returns, when the object still needs it.
  out->module = platform::Library::load(path);
  if (!out->module) return platform::HRESULT_FROM_WIN32(platform::kErrorModNotFound);
  auto* get_class_object = out->module->function<platform::DllGetClassObjectFunction>("DllGetClassObject");
  if (get_class_object == nullptr) return platform::HRESULT_FROM_WIN32(platform::kErrorProcNotFound);
  platform::ComPtr<platform::IClassFactory> factory;
  platform::HRESULT hr = get_class_object(clsid, platform::IClassFactory::kIid, factory.put_void());
  if (hr != platform::S_OK) return hr;
  return factory->CreateInstance(nullptr, platform::IUnknown::kIid, out->object.put_void());
}

}  // namespace mainjob
