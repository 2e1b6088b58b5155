// The bodies of the ability, button, raw-data-control and reset exports; the
// shipped library's C functions call them. Records cross as byte arrays of
// their documented sizes.
#pragma once

#include <cstdint>

namespace oem::api {

inline constexpr std::uint32_t kLogicalUnitCount = 8;
inline constexpr std::size_t kInitialButtonSize = 24;
inline constexpr std::size_t kButtonStatusSize = 16;
inline constexpr std::size_t kRawDataControlSize = 32;

// ScannerAbility (44 bytes) and ScannerAbilityEx (142 bytes) of logical unit 0 to 7.
int GetLogicalScannerAbility(std::uint8_t* record, std::uint32_t logical_unit);
int GetLogicalScannerAbilityEx(std::uint8_t* record, std::uint32_t logical_unit);
int GetScannerAbility(std::uint8_t* record);
int GetScannerAbilityEx(std::uint8_t* record);

int InitialButton(std::uint8_t* record);
int ReadPushButton(std::uint8_t* record);
int CheckPushButton();
int ResetPushButton();
int SendRawDataControl(const std::uint8_t* record);

int ResetScanner();

}  // namespace oem::api
