// Loading a bridge library and binding its entry points.
#include "emulator/probe/loaded_bridge.h"

#include <dlfcn.h>

#include <algorithm>

namespace emulator {

namespace {

// Opens a shared library and turns its exported names into a table of typed function pointers. The
// constructor does all of this: a failed load leaves the handle null and a reason in error_, while
// a good one stores what dlsym finds for each name, null included, and lists the names not found.
// complete() later judges that list. The pointers hold only as long as the object, whose
// destructor closes the library.
template <typename Fn>
void bind(void* module, const char* name, Fn& slot, std::vector<std::string>& missing) {
  void* address = ::dlsym(module, name);
  if (address == nullptr) missing.emplace_back(name);
  slot = reinterpret_cast<Fn>(address);
}

}  // namespace

LoadedBridge::LoadedBridge(const std::filesystem::path& library) {
  // RTLD_NOW resolves undefined functions here, so an unmet dependency shows as a load error and
  // not in the middle of a later call.
  module_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) {
    const char* why = ::dlerror();
    error_ = why != nullptr ? why : "cannot load " + library.string();
    return;
  }
  bind(module_, "NvUSB_EnumAvailableDevice", api_.EnumAvailableDevice, missing_);
  bind(module_, "NvUSB_GetFirstAvailableDevice", api_.GetFirstAvailableDevice, missing_);
  bind(module_, "NvUSB_ConnectToDevice", api_.ConnectToDevice, missing_);
  bind(module_, "NvUSB_DisconnectDevice", api_.DisconnectDevice, missing_);
  bind(module_, "NvUSB_ConnectIsAvailable", api_.ConnectIsAvailable, missing_);
  bind(module_, "NvUSB_VenderCmd_GetData", api_.GetData, missing_);
  bind(module_, "NvUSB_VenderCmd_SetData", api_.SetData, missing_);
  bind(module_, "NvUSB_MemoryWrite", api_.MemoryWrite, missing_);
  bind(module_, "NvUSB_MemoryRead", api_.MemoryRead, missing_);
  bind(module_, "NvUSB_GetProcAddress", api_.GetProcAddress, missing_);
  bind(module_, "NvUSB_Call", api_.Call, missing_);
  bind(module_, "NvUSB_Cfg_DeviceTimeOutGet", api_.DeviceTimeOutGet, missing_);
  bind(module_, "NvUSB_Cfg_DeviceTimeOutSet", api_.DeviceTimeOutSet, missing_);
}

LoadedBridge::~LoadedBridge() {
  if (module_ != nullptr) ::dlclose(module_);
}

bool LoadedBridge::complete() const {
  // The host needs all but the three optional ones and DisconnectDevice.
  static const char* const kRequired[] = {"NvUSB_EnumAvailableDevice", "NvUSB_GetFirstAvailableDevice",
                                          "NvUSB_ConnectToDevice",     "NvUSB_ConnectIsAvailable",
                                          "NvUSB_VenderCmd_GetData",   "NvUSB_VenderCmd_SetData",
                                          "NvUSB_MemoryWrite",         "NvUSB_MemoryRead"};
  // A failed load returns before binding and leaves missing_ empty, so without this test it would
  // pass as complete.
  if (!loaded()) return false;
  return std::none_of(std::begin(kRequired), std::end(kRequired), [&](const char* name) {
    return std::find(missing_.begin(), missing_.end(), name) != missing_.end();
  });
}

void* LoadedBridge::symbol(const char* name) const { return module_ == nullptr ? nullptr : ::dlsym(module_, name); }

}  // namespace emulator
