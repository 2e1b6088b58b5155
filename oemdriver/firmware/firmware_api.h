// The bodies of the flash, firmware, pass-through and idle exports; the
// shipped library's C functions call them.
#pragma once

#include <cstdint>

namespace oem::api {

// Flash information: 40 bytes (size at 6, line size at 10, host order).
int ReadFlashRAMInfo(std::uint8_t* info);
int ReadFlashRAMData(void* buffer, std::uint32_t size);
int WriteFlashRAMData(const void* data, std::uint32_t size, std::uint8_t qualifier);
int DownLoadFirmware(const char* path);

int EraseIRBaseValue();
int SetLEDNumber(std::uint8_t number);
int ReadLEDNumber(std::uint8_t* number);
int ReadUltraSonicRawData(void* buffer, std::uint32_t size);
int InitializeScanProfileList();
int ReadScanProfileListInfo(std::uint32_t* values);
int ReadScanProfileList(void* buffer, std::uint32_t size);
int WriteScanProfileList(const void* buffer, std::uint32_t size);
int WriteNetworkValue(std::uint16_t type, std::uint32_t size, const void* data);
int ReadNetworkValue(std::uint16_t type, std::uint32_t size, void* out);

// Exports kept for callers that bind them; they send nothing. `name` is
// the export's, `result` what it answers.
int IdleOperation(const char* name, int result);
int GetLCD_String(char* first, char* second);
int DetectOtherAccessories(void* buffer, std::uint16_t size);

}  // namespace oem::api
