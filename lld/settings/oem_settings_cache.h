// The process-wide copies of the scanner's ability and NVM records that
// every settings object of the process shares, and whether one was ever
// initialised. Device operations of several handles may run at once, so
// each access is one consistent copy under a lock.
#pragma once

#include <functional>

#include "oemdriver/exports/oem_api.h"

namespace lld {

OEM_ScannerAbilityEx GetAbilityCache();
void SetAbilityCache(const OEM_ScannerAbilityEx& ability);
OEM_NVMData GetNvmCache();
void SetNvmCache(const OEM_NVMData& nvm);
// Changes the NVM copy in one step.
void UpdateNvmCache(const std::function<void(OEM_NVMData&)>& change);
bool IsSettingsCacheInitialized();
void MarkSettingsCacheInitialized();
// Back to a fresh process's state (tests).
void ResetSettingsCacheForTesting();

}  // namespace lld
