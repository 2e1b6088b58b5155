// The bodies of the scan-parameter exports; the shipped library's C
// functions call them. Each returns the export's 1 or 0 and lets nothing
// escape.
#pragma once

#include <cstdint>

#include "oemdriver/model/scan_parameter.h"

namespace oem::api {

int SetScanParameter(const ScanParameter* parameter);
int SetGammaTable(const std::uint8_t* table, std::uint32_t color, std::uint16_t size);
int SetGamma16BitTable(const std::uint16_t* table, std::uint32_t color);
int SetBatchScanParameter(const BatchScanParameter* parameter);
int TuneScanLength(std::uint16_t direction, std::uint16_t lines, std::uint8_t portion);
int SetSpeedMode(std::uint8_t mode);
int SwitchStrip(std::uint16_t color);

}  // namespace oem::api
