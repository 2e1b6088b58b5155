// The maintenance operations' block images.
#include "oemdriver/maintenance/maintenance_blocks.h"

#include <cstring>

#include "oemdriver/system/byte_order.h"

namespace oem {

// Turns a local time and the 32-byte raw-data control record into fixed-size byte blocks, without
// touching a device or shared state. The two shading builders read separate parts of the same
// record: bytes 0-7, 16 and 17 go into the parameters, bytes 8-11 into the offset. Each block
// starts zeroed, so the bytes no builder writes go out as 0.
std::array<std::uint8_t, kClockBlockSize> ClockBlock(const std::tm& local) {
  std::array<std::uint8_t, kClockBlockSize> block{};
  WriteBigEndian32(block.data(), static_cast<std::uint32_t>(local.tm_year + 1900));
  block[4] = static_cast<std::uint8_t>(local.tm_mon + 1);
  block[5] = static_cast<std::uint8_t>(local.tm_mday);
  block[6] = static_cast<std::uint8_t>(local.tm_hour);
  block[7] = static_cast<std::uint8_t>(local.tm_min);
  block[8] = static_cast<std::uint8_t>(local.tm_sec);
  return block;
}

std::array<std::uint8_t, kShadingBlockSize> ShadingParameters(const std::array<std::uint8_t, 32>& record,
                                                              std::uint8_t mode) {
  std::array<std::uint8_t, kShadingBlockSize> block{};
  std::memcpy(block.data(), record.data(), 8);
  block[8] = record[16];
  block[9] = mode;
  block[10] = 1;
  const std::uint8_t kind = record[17];
  block[11] = kind == 0 || kind == 1 || kind == 5 ? kind : 1;
  return block;
}

std::optional<std::array<std::uint8_t, kShadingOffsetBlockSize>> ShadingOffsetBlock(
    const std::array<std::uint8_t, 32>& record) {
  std::int32_t offset = 0;
  std::memcpy(&offset, record.data() + 8, sizeof offset);
  // Checking the range before negating keeps INT32_MIN, whose negation overflows, away from the
  // next line.
  if (offset > kShadingOffsetLimit || offset < -kShadingOffsetLimit) return std::nullopt;
  const std::uint32_t magnitude = static_cast<std::uint32_t>(offset < 0 ? -offset : offset);
  std::array<std::uint8_t, kShadingOffsetBlockSize> block{};
  // The top bit of byte 2 is the sign: -5 becomes 0x80 0x00 0x05, and 0x123456 becomes 0x12 0x34
  // 0x56.
  block[2] = static_cast<std::uint8_t>((offset < 0 ? 0x80 : 0) | ((magnitude >> 16) & 0x7F));
  block[3] = static_cast<std::uint8_t>(magnitude >> 8);
  block[4] = static_cast<std::uint8_t>(magnitude);
  return block;
}

}  // namespace oem
