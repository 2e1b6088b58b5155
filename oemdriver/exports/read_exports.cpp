// The exported reads of scanned data and of the background raster.
#include "oemdriver/background/background_api.h"
#include "oemdriver/engine/library_job.h"
#include "oemdriver/exports/oem_export.h"
#include "oemdriver/exports/oem_read_api.h"
#include "oemdriver/reader/read_api.h"
#include "platform/clock/layer_clock.h"

namespace {
using platform::layer_clock::Slot;
using platform::layer_clock::Span;
}  // namespace

// Each export forwards to its oem::api counterpart and answers 0 when that throws, so the C caller
// meets a return value instead of a C++ exception. The three ReadScan variants also hold a Span on
// the kOemRead slot; it is built before the try block, so it lasts over the failing path too.
// Unnamed pointer parameters only keep their place in the C signature.
OEM_EXPORT int32_t ReadScan(void*, uint8_t* buffer, uint32_t count) {
  const Span timed(Slot::kOemRead);
  try {
    return oem::api::ReadScan(buffer, count);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t ReadScanEx(OEM_ReadScanExRequest* request) {
  const Span timed(Slot::kOemRead);
  try {
    return oem::api::ReadScanEx(request);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t ReadScanEx2(OEM_IOStatus2* record) {
  const Span timed(Slot::kOemRead);
  try {
    return oem::api::ReadScanEx2(record);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t GetEOPStatus(void*, void*) {
  try {
    return oem::api::GetEOPStatus();
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t GetPageEndStatus(uint32_t* status) {
  try {
    return oem::api::GetPageEndStatus(status);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t GetBackgroundRaster(uint8_t* buffer, uint32_t length, void*, void*) {
  try {
    // Called inside the try, so a throw while the engine is fetched also becomes 0.
    oem::Engine();  // the engine may have to start the raster's job
    return oem::api::GetBackgroundRaster(buffer, length);
  } catch (...) {
    return 0;
  }
}
