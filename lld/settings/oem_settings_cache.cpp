// The process-wide settings caches.
#include "lld/settings/oem_settings_cache.h"

#include <mutex>

namespace lld {
namespace {

// Keeps one ability record, one NVM record and an initialized flag for the whole process behind a
// single mutex. The accessors reach them through TheCache and copy whole records in or out under
// the lock; only the callback of UpdateNvmCache sees a reference, for the length of its call.
struct Cache {
  std::mutex mutex;
  OEM_ScannerAbilityEx ability{};
  OEM_NVMData nvm{};
  bool initialized = false;
};

Cache& TheCache() {
  // Built on first use, which C++ guarantees to happen once even when several threads arrive
  // together.
  static Cache cache;
  return cache;
}

}  // namespace

OEM_ScannerAbilityEx GetAbilityCache() {
  std::lock_guard lock(TheCache().mutex);
  return TheCache().ability;
}

void SetAbilityCache(const OEM_ScannerAbilityEx& ability) {
  std::lock_guard lock(TheCache().mutex);
  TheCache().ability = ability;
}

OEM_NVMData GetNvmCache() {
  std::lock_guard lock(TheCache().mutex);
  return TheCache().nvm;
}

void SetNvmCache(const OEM_NVMData& nvm) {
  std::lock_guard lock(TheCache().mutex);
  TheCache().nvm = nvm;
}

void UpdateNvmCache(const std::function<void(OEM_NVMData&)>& change) {
  std::lock_guard lock(TheCache().mutex);
  // The callback runs with the lock held, so it must not call another function of this cache: the
  // mutex is not recursive.
  change(TheCache().nvm);
}

bool IsSettingsCacheInitialized() {
  std::lock_guard lock(TheCache().mutex);
  return TheCache().initialized;
}

void MarkSettingsCacheInitialized() {
  std::lock_guard lock(TheCache().mutex);
  TheCache().initialized = true;
}

void ResetSettingsCacheForTesting() {
  std::lock_guard lock(TheCache().mutex);
  TheCache().ability = {};
  TheCache().nvm = {};
  TheCache().initialized = false;
}

}  // namespace lld
