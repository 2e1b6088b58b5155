// The exported status queries.
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/exports/oem_api.h"
#include "oemdriver/exports/oem_export.h"

// Hands the last status to C callers through one output pointer per call, and answers 0 if the api
// throws. The unnamed parameters only hold their place in the signature and are neither read nor
// written.
OEM_EXPORT int32_t GetLastStatusCode(void*, int32_t* code, void*, void*) {
  try {
    return oem::api::GetLastStatusCode(code);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t GetScannerStatus(uint8_t*, uint8_t*, uint8_t*, uint8_t* status) {
  try {
    return oem::api::GetScannerStatus(status);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t GetScannerStatusEx(uint8_t*, uint8_t*, uint8_t*, int32_t* code) {
  try {
    return oem::api::GetScannerStatusEx(code);
  } catch (...) {
    return 0;
  }
}
