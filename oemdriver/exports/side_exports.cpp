// The exported scan-job side operations.
#include "oemdriver/exports/export_guard.h"
#include "oemdriver/exports/oem_device_api.h"
#include "oemdriver/exports/oem_export.h"
#include "oemdriver/sideops/sideops_api.h"

using oem::GuardedExport;
namespace api = oem::api;

namespace {
// Runs each side operation inside GuardedExport, as a lambda that calls the oem::api function of
// the same name. Bytes turns the untyped records and text blocks of the C interface into the byte
// pointers the api takes; a null pointer stays null on the way.
const std::uint8_t* Bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }
}  // namespace

OEM_EXPORT int32_t SendUltraSonicConcernArea(const void* record) {
  return GuardedExport([&] { return api::SendUltraSonicConcernArea(Bytes(record)); });
}
OEM_EXPORT int32_t Send2DConvolutionFilter(uint8_t enable, const int8_t* coefficients) {
  return GuardedExport([&] { return api::Send2DConvolutionFilter(enable, coefficients); });
}
OEM_EXPORT int32_t ResetIntelligentMultiFeedData(void) {
  return GuardedExport([] { return api::ResetIntelligentMultiFeedData(); });
}
OEM_EXPORT int32_t ManageIntelligentMultiFeedData(uint8_t mode, uint32_t size, uint32_t* buffer) {
  return GuardedExport([&] { return api::ManageIntelligentMultiFeedData(mode, size, buffer); });
}
OEM_EXPORT int32_t SaveIntelligentMultiFeedState(void) {
  return GuardedExport([] { return api::SaveIntelligentMultiFeedState(); });
}
OEM_EXPORT int32_t SetImprinterParameter(const OEM_ImprinterRecord* record, const void* text1, const void* data_b,
                                         const void* text3) {
  return GuardedExport(
      [&] { return api::SetImprinterParameter(Bytes(record), Bytes(text1), Bytes(data_b), Bytes(text3)); });
}
OEM_EXPORT int32_t GetImprinterStatus(uint8_t* status) {
  return GuardedExport([&] { return api::GetImprinterStatus(status); });
}
OEM_EXPORT int32_t GetMicrData(OEM_MicrData* micr) {
  return GuardedExport([&] {
    // Null is sorted out before any field is named, because forming a field's address through a
    // null record is undefined. The api is still called, with three null pointers, so the answer
    // for a missing record is decided there.
    if (micr == nullptr) return api::GetMicrData(nullptr, nullptr, nullptr);
    return api::GetMicrData(&micr->RecordNo, &micr->FontType, micr->Data);
  });
}
