// The bridge's 24-byte image-data information record (reply to vendor
// command 2), read field by field from its little-endian bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/usb_bridge/nvusb_abi.h"

namespace oem {

using ImageInfoBytes = std::array<std::uint8_t, NVUSB_INFO_SIZE>;

struct ImageDataInformation {
  std::uint32_t Status = 0;
  std::uint32_t Reserved1 = 0;
  std::uint32_t Reserved2 = 0;
  std::uint32_t Count1 = 0;
  std::uint32_t Count2 = 0;
  std::uint32_t Addr = 0;

  // The block's byte count: the product of the two counts, in 64 bits, since
  // both come from the device.
  std::uint64_t ByteCount() const { return std::uint64_t{Count1} * std::uint64_t{Count2}; }
};

inline std::uint32_t ReadLittleEndian32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
         (std::uint32_t{at[3]} << 24);
}

inline ImageDataInformation ParseImageDataInformation(const ImageInfoBytes& bytes) {
  ImageDataInformation info;
  info.Status = ReadLittleEndian32(bytes.data() + NVUSB_INFO_OFFSET_STATUS);
  info.Reserved1 = ReadLittleEndian32(bytes.data() + 4);
  info.Reserved2 = ReadLittleEndian32(bytes.data() + 8);
  info.Count1 = ReadLittleEndian32(bytes.data() + NVUSB_INFO_OFFSET_COUNT1);
  info.Count2 = ReadLittleEndian32(bytes.data() + NVUSB_INFO_OFFSET_COUNT2);
  info.Addr = ReadLittleEndian32(bytes.data() + NVUSB_INFO_OFFSET_ADDR);
  return info;
}

}  // namespace oem
