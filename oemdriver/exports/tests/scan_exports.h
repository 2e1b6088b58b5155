// The scan exports of an installed library bound by name, and the letter
// window of the lock tests, for the tests and their second process.
#pragma once

#include <cstdint>

#include "oemdriver/exports/oem_api.h"
#include "oemdriver/exports/oem_read_api.h"
#include "platform/modules/module_loader.h"

namespace oem::testing {

struct ScanExports {
  SetScanParameter_t SetScanParameter = nullptr;
  StartScan_t StartScan = nullptr;
  StopScan_t StopScan = nullptr;
  GetADFStatus_t GetADFStatus = nullptr;
  ReadScanEx_t ReadScanEx = nullptr;
  GetEOPStatus_t GetEOPStatus = nullptr;
  int32_t (*StartScanJob)(void) = nullptr;
  int32_t (*EndScanJob)(void) = nullptr;

  bool Bind(const platform::Library& library) {
    SetScanParameter = library.function<int32_t(const OEM_ScanParameter*)>("SetScanParameter");
    StartScan = library.function<int32_t(void)>("StartScan");
    StopScan = library.function<int32_t(void)>("StopScan");
    GetADFStatus = library.function<int32_t(uint8_t*)>("GetADFStatus");
    ReadScanEx = library.function<int32_t(OEM_ReadScanExRequest*)>("ReadScanEx");
    GetEOPStatus = library.function<int32_t(void*, void*)>("GetEOPStatus");
    StartScanJob = library.function<int32_t(void)>("StartScanJob");
    EndScanJob = library.function<int32_t(void)>("EndScanJob");
    return SetScanParameter && StartScan && StopScan && GetADFStatus && ReadScanEx && GetEOPStatus && StartScanJob &&
           EndScanJob;
  }
};

// A colour letter page at 300 dpi, one side (method 1) or both (4), one
// sheet per job: a job stopped midway has picked exactly one sheet.
inline OEM_ScanParameter LetterColour300(std::uint8_t method) {
  OEM_ScanParameter w{};
  w.PixelNum = 2550;
  w.LineNum = 3300;
  w.Width = 2550;
  w.Length = 3300;
  w.ScanMode = 4;
  w.ScanMethod = method;
  w.BitPerPixel = 24;
  w.XRes = w.YRes = 300;
  w.EnableBatchScan = 0;
  return w;
}
inline constexpr std::uint32_t kLetterColour300Line = 2550 * 3;

}  // namespace oem::testing
