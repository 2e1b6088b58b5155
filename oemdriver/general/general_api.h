// The bodies of GeneralOperation and the raw-data exports; the shipped
// library's C functions call them.
#pragma once

#include <cstdint>

namespace oem::api {

inline constexpr std::uint8_t kGeneralRead = 1;
inline constexpr std::uint8_t kGeneralSend = 2;

int GeneralOperation(std::uint8_t operation, std::uint16_t tag, std::uint32_t data_type, std::uint16_t count,
                     void* data);
// A 16-byte raw-data control request; the 32-byte reply.
int SendControlRawData(const std::uint8_t* request, std::uint8_t* reply);
int ReadRawData(std::uint8_t* data, std::uint32_t length);

}  // namespace oem::api

namespace oem {

// Bytes per element of a GeneralOperation data type; 0 outside 2 to 15.
std::uint32_t GeneralElementWidth(std::uint32_t data_type);
// Swaps every element of a buffer between host and device order.
void SwapGeneralElements(std::uint8_t* data, std::size_t size, std::uint32_t data_type);

}  // namespace oem
