// The exported information windows.
#include "oemdriver/exports/export_guard.h"
#include "oemdriver/exports/oem_device_api.h"
#include "oemdriver/exports/oem_export.h"
#include "oemdriver/infowindows/info_windows.h"

// Forwards the information window calls under GuardedExport; ShowInfo passes its owner on, while
// ShowSupportDevices drops both arguments and calls down with none.
OEM_EXPORT int32_t ShowInfo(void* owner) {
  return oem::GuardedExport([&] { return oem::api::ShowInfo(owner); });
}

OEM_EXPORT int32_t ShowSupportDevices(void* ignored, void* instance) {
  (void)ignored;
  (void)instance;
  return oem::GuardedExport([] { return oem::api::ShowSupportDevices(); });
}
