// The exported functions that bring the driver and the scanner up and down,
// and the library's process attach and detach.
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/exports/oem_api.h"
#include "oemdriver/exports/oem_export.h"

OEM_EXPORT int32_t InitializeDriver(void) {
  try {
    return oem::api::InitializeDriver();
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t InitializeScanner(void) {
  try {
    return oem::api::InitializeScanner();
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t TerminateDriver(void) {
  try {
    return oem::api::TerminateDriver();
  } catch (...) {
    return 0;
  }
}

namespace {

__attribute__((constructor)) void LibraryAttach() { oem::api::ProcessAttach(); }
__attribute__((destructor)) void LibraryDetach() { oem::api::ProcessDetach(); }

}  // namespace
