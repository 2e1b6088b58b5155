// The bodies of the NVM exports; the shipped library's C functions call them.
// Records cross as byte arrays of their documented sizes.
#pragma once

#include <cstdint>

namespace oem::api {

// NVMData: 128 bytes, numbers in host order.
int ReadNVMData(std::uint8_t* record);
int WriteNVMData(const std::uint8_t* record);
int SetNVRAMValue(const void* buffer, std::uint32_t size, std::uint16_t tag);
int TestNVM();
// Identity record: 32-bit size, serial at 4, CCDType at 47, FunctionCode at 54.
int InitializeNVM(const std::uint8_t* identity);
int CheckNVMData(const std::uint8_t* identity);
// Six signed 16-bit edge values.
int SendEdgeData(const std::uint8_t* edges, std::uint8_t scan_method);
// 160-byte QE record.
int ReadQENVMData(std::uint8_t* record);
int WriteQENVMData(const std::uint8_t* record);
// 128-byte endorser NVRAM.
int ReadEndorserNVMData(std::uint8_t* record);

}  // namespace oem::api
