// The exported scan-parameter functions.
#include "oemdriver/driver/scan_parameter_api.h"
#include "oemdriver/exports/oem_api.h"
#include "oemdriver/exports/oem_export.h"

// Passes window, gamma, batch, length, speed and strip settings on to the oem::api function of the
// same name, and returns its result. A catch-all around each call answers 0 in place of an
// exception, so no C++ throw crosses the C boundary. Arguments go through as given: nothing is
// copied, converted or range-checked here, so what a null table or an odd mode leads to is decided
// in the api function.
OEM_EXPORT int32_t SetScanParameter(const OEM_ScanParameter* parameter) {
  try {
    return oem::api::SetScanParameter(parameter);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t SetGammaTable(const uint8_t* table, uint32_t color, uint16_t size) {
  try {
    return oem::api::SetGammaTable(table, color, size);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t SetGamma16BitTable(const uint16_t* table, uint32_t color) {
  try {
    return oem::api::SetGamma16BitTable(table, color);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t SetBatchScanParameter(OEM_BatchScanParameter* parameter) {
  try {
    return oem::api::SetBatchScanParameter(parameter);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t TuneScanLength(uint16_t direction, uint16_t lines, uint8_t portion) {
  try {
    return oem::api::TuneScanLength(direction, lines, portion);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t SetSpeedMode(uint8_t mode) {
  try {
    return oem::api::SetSpeedMode(mode);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t SwitchStrip(uint16_t color) {
  try {
    return oem::api::SwitchStrip(color);
  } catch (...) {
    return 0;
  }
}
