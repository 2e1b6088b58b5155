// The wrapper's calls of the calibration and NVM-write exports.
#include "lld/oem/tavrium_oem.h"

namespace lld {

namespace {

// SetNVRAMValue's tag for the whole NVM record.
constexpr std::uint16_t kWholeNvmRecordTag = 6;

}  // namespace

bool CTavriumOEM::ResetCalibration(std::uint16_t& wPassCount) {
  // The count is zeroed first, so the caller reads 0 on the returns that come before the library
  // is asked.
  wPassCount = 0;
  // The pin keeps the module loaded until this method returns, even if another thread drops the
  // library meanwhile.
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  // This export is optional, so it can be null although the library is bound.
  if (library->exports.ResetCalibrationData == nullptr) {
    FailWith(LLD_ERR_NOT_IMPLEMENTED);
    return false;
  }
  if (library->exports.ResetCalibrationData(&wPassCount) == 0) {
    FailWithLibraryError();
    return false;
  }
  return true;
}

bool CTavriumOEM::WriteNVMRecord(const OEM_NVMData& nvm) {
  std::lock_guard<std::recursive_mutex> lock(m_EngineLock);
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  const TavriumExports& x = library->exports;
  // SetNVRAMValue is preferred when the library has it. WriteNVMData is a required export, so the
  // fallback is there in every bound library.
  const std::int32_t ok = x.SetNVRAMValue != nullptr ? x.SetNVRAMValue(nvm.bytes, sizeof nvm.bytes, kWholeNvmRecordTag)
                                                     : x.WriteNVMData(&nvm);
  if (ok == 0) {
    FailWithLibraryError();
    return false;
  }
  return true;
}

}  // namespace lld
