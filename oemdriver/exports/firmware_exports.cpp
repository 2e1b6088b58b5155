// The exported flash, firmware and pass-through functions, and the exports
// that answer without device traffic.
#include "oemdriver/exports/export_guard.h"
#include "oemdriver/exports/oem_device_api.h"
#include "oemdriver/exports/oem_export.h"
#include "oemdriver/firmware/firmware_api.h"

using oem::GuardedExport;
namespace api = oem::api;

// Forwards flash, firmware, profile-list and network-value calls to the api layer, each wrapped in
// a lambda run by GuardedExport, so an exception becomes the failure result 0. The lambdas capture
// arguments by reference, which works because GuardedExport runs the body before the export
// returns. Pointers and sizes pass on without being checked here, and the exports keep no state of
// their own.
OEM_EXPORT int32_t ReadFlashRAMInfo(OEM_FlashRAMInfo* info) {
  return GuardedExport([&] { return api::ReadFlashRAMInfo(reinterpret_cast<std::uint8_t*>(info)); });
}
OEM_EXPORT int32_t ReadFlashRAMData(void* buffer, uint32_t size) {
  return GuardedExport([&] { return api::ReadFlashRAMData(buffer, size); });
}
OEM_EXPORT int32_t WriteFlashRAMData(const void* data, uint32_t size, uint8_t qualifier) {
  return GuardedExport([&] { return api::WriteFlashRAMData(data, size, qualifier); });
}
OEM_EXPORT int32_t DownLoadFirmware(const char* path) {
  return GuardedExport([&] { return api::DownLoadFirmware(path); });
}
OEM_EXPORT int32_t EraseIRBaseValue(void) { return GuardedExport([] { return api::EraseIRBaseValue(); }); }
OEM_EXPORT int32_t SetLEDNumber(uint8_t number) { return GuardedExport([&] { return api::SetLEDNumber(number); }); }
OEM_EXPORT int32_t ReadLEDNumber(uint8_t* number) {
  return GuardedExport([&] { return api::ReadLEDNumber(number); });
}
OEM_EXPORT int32_t ReadUltraSonicRawData(void* buffer, uint32_t size) {
  return GuardedExport([&] { return api::ReadUltraSonicRawData(buffer, size); });
}
OEM_EXPORT int32_t InitializeScanProfileList(void) {
  return GuardedExport([] { return api::InitializeScanProfileList(); });
}
OEM_EXPORT int32_t ReadScanProfileListInfo(OEM_ScanProfileListInfo* info) {
  // Taking Values through a null info would dereference it, so null is passed on as null and the
  // api function decides the result.
  return GuardedExport([&] { return api::ReadScanProfileListInfo(info == nullptr ? nullptr : info->Values); });
}
OEM_EXPORT int32_t ReadScanProfileList(void* buffer, uint32_t size) {
  return GuardedExport([&] { return api::ReadScanProfileList(buffer, size); });
}
OEM_EXPORT int32_t WriteScanProfileList(const void* buffer, uint32_t size) {
  return GuardedExport([&] { return api::WriteScanProfileList(buffer, size); });
}
// Here and in ReadNetworkValue the size comes before the pointer, the reverse of the
// buffer-then-size order of the flash and profile calls.
OEM_EXPORT int32_t WriteNetworkValue(uint16_t type, uint32_t size, const void* data) {
  return GuardedExport([&] { return api::WriteNetworkValue(type, size, data); });
}
OEM_EXPORT int32_t ReadNetworkValue(uint16_t type, uint32_t size, void* out) {
  return GuardedExport([&] { return api::ReadNetworkValue(type, size, out); });
}

// Kept for callers that bind them; whatever arguments they pass are unused.
#define OEM_IDLE_EXPORT(name, result) \
  OEM_EXPORT int32_t name(void) { return GuardedExport([] { return api::IdleOperation(#name, result); }); }
// Each use defines one export and passes its own name as text, through #name, with the fixed
// result to IdleOperation. SendAsicRegister hands over "SendAsicRegister" and 1, while the other
// entries hand over 0. Renaming an entry changes both the exported symbol and that text.
OEM_IDLE_EXPORT(GetRawDataInfo, 0)
OEM_IDLE_EXPORT(ReadCaliFormat, 0)
OEM_IDLE_EXPORT(ReadPRNURaw, 0)
OEM_IDLE_EXPORT(DetectFirmwareStatus, 0)
OEM_IDLE_EXPORT(ReadAsicRegister, 0)
OEM_IDLE_EXPORT(WriteAsicRegister, 0)
OEM_IDLE_EXPORT(DoPaperFeed, 0)
OEM_IDLE_EXPORT(LeadingSideEdge, 0)
OEM_IDLE_EXPORT(SetConvolution, 0)
OEM_IDLE_EXPORT(SetLCD_String, 0)
OEM_IDLE_EXPORT(SaveFirmDebug, 0)
OEM_IDLE_EXPORT(SendOpticalUnitControl, 0)
OEM_IDLE_EXPORT(SendAsicRegister, 1)
#undef OEM_IDLE_EXPORT

OEM_EXPORT int32_t GetLCD_String(char* first, char* second) {
  return GuardedExport([&] { return api::GetLCD_String(first, second); });
}
// The size is 16 bits wide, so a caller can describe at most 65535 bytes, unlike the 32-bit sizes
// above.
OEM_EXPORT int32_t DetectOtherAccessories(void* buffer, uint16_t size) {
  return GuardedExport([&] { return api::DetectOtherAccessories(buffer, size); });
}
