// The bodies of the lamp, power, clock, learning, test-scan and
// calibration-data exports; the shipped library's C functions call them.
#pragma once

#include <cstdint>

namespace oem::api {

// Lamp state byte: 0 off, 1 ready, 2 warming up.
int GetLightStatus(std::uint8_t* state);
int LampOn();
int LampOff();
int LampDim();
int FlatbedTransLightSwitch();
int SetPowerSaveTime(std::uint16_t minutes);
int SetPowerSavingTime(std::uint16_t minutes);
int SendPowerOffTime(std::uint16_t minutes);
int SendDateTime();
// 36 bytes; the first 32-bit word in host order.
int ScanToTestCommand(std::uint32_t* out);
int ReadScanToTestData(std::uint32_t length, void* out);
int ReadLearningStatus(std::uint32_t length, void* out);
int SendLearningStatus(std::uint32_t length, const void* data);
int IsCalibrationDataFileExist(std::uint8_t* exists);
int ResetCalibrationData(std::uint16_t* result);
int DoCalibrationData();
int ShadingCalibration(std::uint8_t mode);

}  // namespace oem::api
