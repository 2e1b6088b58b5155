// The exported ability, button, raw-data-control and reset functions.
#include "oemdriver/abilities/ability_api.h"
#include "oemdriver/exports/oem_api.h"
#include "oemdriver/exports/oem_export.h"

namespace {

// Keeps C++ exceptions from leaving the exported functions: whatever the body throws becomes a
// return of 0. A caller cannot tell that 0 from one the body returned itself.
template <typename Body>
int32_t Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return 0;
  }
}

// The parameter is void* so that each record type converts to it implicitly; the cast then gives
// the byte view the oem::api functions take.
std::uint8_t* Bytes(void* record) { return static_cast<std::uint8_t*>(record); }

}  // namespace

OEM_EXPORT int32_t GetScannerAbility(OEM_ScannerAbility* record) {
  // The oem::api qualifier matters: the unqualified name would find this exported function and
  // call it again.
  return Guarded([&] { return oem::api::GetScannerAbility(Bytes(record)); });
}

// The two unnamed pointers are accepted but ignored.
OEM_EXPORT int32_t GetLogicalScannerAbility(OEM_ScannerAbility* record, uint32_t logical_unit, void*, void*) {
  return Guarded([&] { return oem::api::GetLogicalScannerAbility(Bytes(record), logical_unit); });
}

OEM_EXPORT int32_t GetScannerAbilityEx(OEM_ScannerAbilityEx* record) {
  return Guarded([&] { return oem::api::GetScannerAbilityEx(Bytes(record)); });
}

OEM_EXPORT int32_t GetLogicalScannerAbilityEx(OEM_ScannerAbilityEx* record, uint32_t logical_unit, void*, void*) {
  return Guarded([&] { return oem::api::GetLogicalScannerAbilityEx(Bytes(record), logical_unit); });
}

OEM_EXPORT int32_t InitialButton(OEM_InitialButton* record) {
  return Guarded([&] { return oem::api::InitialButton(Bytes(record)); });
}

OEM_EXPORT int32_t CheckPushButton(void) {
  return Guarded([] { return oem::api::CheckPushButton(); });
}

OEM_EXPORT int32_t ReadPushButton(OEM_PushButtonStatus* record) {
  return Guarded([&] { return oem::api::ReadPushButton(Bytes(record)); });
}

OEM_EXPORT int32_t ResetPushButton(void) {
  return Guarded([] { return oem::api::ResetPushButton(); });
}

OEM_EXPORT int32_t SendRawDataControl(const void* record) {
  // Cast here because Bytes takes a non-const pointer and this record stays const.
  return Guarded([&] { return oem::api::SendRawDataControl(static_cast<const std::uint8_t*>(record)); });
}

OEM_EXPORT int32_t ResetScanner(void) {
  return Guarded([] { return oem::api::ResetScanner(); });
}
