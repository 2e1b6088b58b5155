// The OEM library's exports the adapter binds by name: 18 required and 22
// optional, in binding order. Exports the adapter never calls are kept as
// bare addresses, for presence tests.
#pragma once

#include <cstddef>
#include <string>

#include "oemdriver/exports/oem_api.h"
#include "oemdriver/exports/oem_read_api.h"
#include "platform/modules/module_loader.h"

namespace lld {

struct TavriumExports {
  // Required.
  SelectDevice_t SelectDevice = nullptr;
  InitializeDriver_t InitializeDriver = nullptr;
  InitializeScanner_t InitializeScanner = nullptr;
  TerminateDriver_t TerminateDriver = nullptr;
  StartScan_t StartScan = nullptr;
  ReadScan_t ReadScan = nullptr;
  StopScan_t StopScan = nullptr;
  SetScanParameter_t SetScanParameter = nullptr;
  SetGammaTable_t SetGammaTable = nullptr;
  GetScannerStatus_t GetScannerStatus = nullptr;
  GetScannerAbilityEx_t GetScannerAbilityEx = nullptr;
  SetPowerSaveTime_t SetPowerSaveTime = nullptr;
  InitialButton_t InitialButton = nullptr;
  ResetPushButton_t ResetPushButton = nullptr;
  ReadPushButton_t ReadPushButton = nullptr;
  void* ResetScanner = nullptr;
  ReadNVMData_t ReadNVMData = nullptr;
  WriteNVMData_t WriteNVMData = nullptr;
  // Optional: null when the library lacks them.
  SetNVRAMValue_t SetNVRAMValue = nullptr;
  ReadScanEx_t ReadScanEx = nullptr;
  GetADFStatus_t GetADFStatus = nullptr;
  GetBackgroundRaster_t GetBackgroundRaster = nullptr;
  DoCancel_t DoCancel = nullptr;
  TuneScanLength_t TuneScanLength = nullptr;
  GetScannerStatusEx_t GetScannerStatusEx = nullptr;
  LampOn_t LampOn = nullptr;
  LampOff_t LampOff = nullptr;
  void* IsCalibrationDataFileExist = nullptr;
  DoCalibrationData_t DoCalibrationData = nullptr;
  ResetCalibrationData_t ResetCalibrationData = nullptr;
  SetPowerSavingTime_t SetPowerSavingTime = nullptr;
  SendPowerOffTime_t SendPowerOffTime = nullptr;
  void* DownLoadFirmware = nullptr;
  void* InitializeScanProfileList = nullptr;
  void* ReadScanProfileListInfo = nullptr;
  void* ReadScanProfileList = nullptr;
  void* WriteScanProfileList = nullptr;
  void* ReadNetworkValue = nullptr;
  void* WriteNetworkValue = nullptr;
  GetPageEndStatus_t GetPageEndStatus = nullptr;
};

inline constexpr std::size_t kRequiredTavriumExports = 18;
inline constexpr std::size_t kOptionalTavriumExports = 22;

// Binds every export of `library`: false at the first missing required one
// (named in `firstMissing`, the table left cleared); missing optional ones
// stay null.
bool BindTavriumExports(const platform::Library& library, TavriumExports& exports,
                        std::string* firstMissing = nullptr);

// How many of the table's 39 entries are bound.
std::size_t CountBoundExports(const TavriumExports& exports);

}  // namespace lld
