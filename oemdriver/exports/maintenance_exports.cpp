// The exported lamp, power, clock, learning, test-scan and calibration-data
// functions.
#include "oemdriver/exports/export_guard.h"
#include "oemdriver/exports/oem_api.h"
#include "oemdriver/exports/oem_export.h"
#include "oemdriver/maintenance/maintenance_api.h"

using oem::GuardedExport;
namespace api = oem::api;

// Exposes lamp, timer, learning, test-scan and calibration operations as C functions that hand
// their arguments straight to the api layer. Each call runs inside GuardedExport, so an exception
// reaches the caller as 0, the same value as an ordinary failure. Results other than success or
// failure travel through the caller's pointers, which are passed down without being checked here.
OEM_EXPORT int32_t GetLightStatus(uint8_t* state) { return GuardedExport([&] { return api::GetLightStatus(state); }); }
OEM_EXPORT int32_t LampOn(void) { return GuardedExport([] { return api::LampOn(); }); }
OEM_EXPORT int32_t LampOff(void) { return GuardedExport([] { return api::LampOff(); }); }
OEM_EXPORT int32_t LampDim(void) { return GuardedExport([] { return api::LampDim(); }); }
OEM_EXPORT int32_t FlatbedTransLightSwitch(void) {
  return GuardedExport([] { return api::FlatbedTransLightSwitch(); });
}
OEM_EXPORT int32_t SetPowerSaveTime(uint16_t minutes) {
  return GuardedExport([&] { return api::SetPowerSaveTime(minutes); });
}
// This and SetPowerSaveTime differ by one syllable but call separate api functions, so one cannot
// stand in for the other.
OEM_EXPORT int32_t SetPowerSavingTime(uint16_t minutes) {
  return GuardedExport([&] { return api::SetPowerSavingTime(minutes); });
}
OEM_EXPORT int32_t SendPowerOffTime(uint16_t minutes) {
  return GuardedExport([&] { return api::SendPowerOffTime(minutes); });
}
OEM_EXPORT int32_t SendDateTime(void) { return GuardedExport([] { return api::SendDateTime(); }); }
OEM_EXPORT int32_t ScanToTestCommand(uint32_t* out) {
  return GuardedExport([&] { return api::ScanToTestCommand(out); });
}
// Length comes before the pointer here and in the two learning-status calls, the reverse of
// ReadFlashRAMData's order.
OEM_EXPORT int32_t ReadScanToTestData(uint32_t length, void* out) {
  return GuardedExport([&] { return api::ReadScanToTestData(length, out); });
}
OEM_EXPORT int32_t ReadLearningStatus(uint32_t length, void* out) {
  return GuardedExport([&] { return api::ReadLearningStatus(length, out); });
}
OEM_EXPORT int32_t SendLearningStatus(uint32_t length, const void* data) {
  return GuardedExport([&] { return api::SendLearningStatus(length, data); });
}
// The answer arrives in exists; the return value tells only whether the query itself worked.
OEM_EXPORT int32_t IsCalibrationDataFileExist(uint8_t* exists) {
  return GuardedExport([&] { return api::IsCalibrationDataFileExist(exists); });
}
OEM_EXPORT int32_t ResetCalibrationData(uint16_t* result) {
  return GuardedExport([&] { return api::ResetCalibrationData(result); });
}
OEM_EXPORT int32_t DoCalibrationData(void) { return GuardedExport([] { return api::DoCalibrationData(); }); }
OEM_EXPORT int32_t ShadingCalibration(uint8_t mode) {
  return GuardedExport([&] { return api::ShadingCalibration(mode); });
}
