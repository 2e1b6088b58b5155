// The bodies of the exports that read scanned data; the shipped library's C
// functions call them. Each returns 1 or 0 and lets nothing escape.
#pragma once

#include <cstdint>

#include "oemdriver/exports/oem_read_api.h"

namespace oem::api {

int ReadScan(std::uint8_t* buffer, std::uint32_t count);
int ReadScanEx(OEM_ReadScanExRequest* request);
int ReadScanEx2(OEM_IOStatus2* record);
int GetEOPStatus();
int GetPageEndStatus(std::uint32_t* status);

}  // namespace oem::api
