// Big- and little-endian field access at fixed offsets of device records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace emulator {

// Reads and writes unsigned integers byte by byte, so the result does not depend on the byte order
// of the host. The big-endian helpers for 2, 3 and 4 bytes all go through get_be and put_be; the
// little-endian pair stands alone. Nothing checks bounds: the caller must see that offset plus
// width fits the span. Width may be at most 4, the size of the value.
inline std::uint32_t get_be(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
  return value;
}
inline std::uint16_t get_be16(std::span<const std::uint8_t> b, std::size_t offset) { return static_cast<std::uint16_t>(get_be(b, offset, 2)); }
inline std::uint32_t get_be24(std::span<const std::uint8_t> b, std::size_t offset) { return get_be(b, offset, 3); }
inline std::uint32_t get_be32(std::span<const std::uint8_t> b, std::size_t offset) { return get_be(b, offset, 4); }

// Fills from the last byte backwards and drops what does not fit: 0x12345 in two bytes is stored
// as 23 45.
inline void put_be(std::span<std::uint8_t> bytes, std::size_t offset, std::size_t width, std::uint32_t value) {
  for (std::size_t i = 0; i < width; ++i) bytes[offset + width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void put_be16(std::span<std::uint8_t> b, std::size_t offset, std::uint32_t v) { put_be(b, offset, 2, v); }
inline void put_be24(std::span<std::uint8_t> b, std::size_t offset, std::uint32_t v) { put_be(b, offset, 3, v); }
inline void put_be32(std::span<std::uint8_t> b, std::size_t offset, std::uint32_t v) { put_be(b, offset, 4, v); }

inline std::uint32_t get_le32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would reach
  // the sign bit.
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}
inline void put_le32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace emulator
