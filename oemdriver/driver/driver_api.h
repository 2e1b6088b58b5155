// The bodies of the exports of the status queries, the device list and
// bringing a scanner up and down; the shipped library's C functions call
// them. Each returns the export's 1 or 0 and lets nothing escape.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "oemdriver/command/device_record.h"

namespace oem::api {

// The status queries.
int GetScannerStatus(std::uint8_t* status);
int GetScannerStatusEx(std::int32_t* code);
int GetLastStatusCode(std::int32_t* code);

// The 1024-byte records GetDeviceList hands out.
using DeviceRecordBytes = std::array<std::uint8_t, kDeviceRecordSize>;

// Mode 0 attached devices, 1 supported models, others nothing.
int GetDeviceList(std::vector<DeviceRecordBytes>& records, std::uint32_t mode);
// `name` may be null (refused as a parameter error).
int SelectDevice(const char* name);

int InitializeDriver();
int InitializeScanner();
int TerminateDriver();

// Process attach and detach of the library.
void ProcessAttach();
void ProcessDetach();

}  // namespace oem::api

namespace oem {

// Makes the remembered target (or the first device) current; false with
// (129, 2019) when the list has no such device.
bool FindScanner();
// Reads what the library keeps of the current device under its lock.
bool OpenSelectedDevice();
// Whether a scan job runs (its objects must not go from under it).
bool JobRunning();

}  // namespace oem
