// The module this copy of the library is compiled into, recorded at start-up.
#include "common/util/module_instance.h"

#include <atomic>

namespace common {
namespace {

// One per module: each module carries its own copy of this library.
std::atomic<ModuleInstance>& Instance() {
  static std::atomic<ModuleInstance> instance{nullptr};
  return instance;
}

}  // namespace

void SetModuleInstance(ModuleInstance instance) { Instance().store(instance, std::memory_order_release); }

ModuleInstance GetModuleInstance() { return Instance().load(std::memory_order_acquire); }

}  // namespace common
