// The wrapper's reads of the scanner's configuration records.
#include <cstring>

#include "lld/oem/tavrium_oem.h"

namespace lld {

// The two reads hold the engine lock and a pin for the whole library call, so an unload cannot
// free the module under them. The record is zeroed before the pin is checked, so without a library
// the caller gets zeros, not stale bytes.
bool CTavriumOEM::ReadAbility(OEM_ScannerAbilityEx& ability) {
  std::lock_guard<std::recursive_mutex> lock(m_EngineLock);
  std::memset(&ability, 0, sizeof ability);
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  if (library->exports.GetScannerAbilityEx(&ability) == 0) {
    FailWithLibraryError();
    return false;
  }
  return true;
}

bool CTavriumOEM::ReadNVM(OEM_NVMData& nvm) {
  std::lock_guard<std::recursive_mutex> lock(m_EngineLock);
  std::memset(&nvm, 0, sizeof nvm);
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  if (library->exports.ReadNVMData(&nvm) == 0) {
    FailWithLibraryError();
    return false;
  }
  return true;
}

void CTavriumOEM::GiveBackEngineInit() {
  std::lock_guard<std::recursive_mutex> lock(m_EngineLock);
  // The pin is only tested, not kept; without a library the count stays as it was.
  if (Pin() == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return;
  }
  DropEngineInit();
}

}  // namespace lld
