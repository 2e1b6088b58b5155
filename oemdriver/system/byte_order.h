// Byte swaps between the scanner's big-endian fields and host order.
#pragma once

#include <cstdint>
#include <cstring>

namespace oem {

constexpr std::uint16_t ByteSwap16(std::uint16_t value) { return __builtin_bswap16(value); }
constexpr std::uint32_t ByteSwap32(std::uint32_t value) { return __builtin_bswap32(value); }
constexpr std::uint64_t ByteSwap64(std::uint64_t value) { return __builtin_bswap64(value); }

// In-place forms work on unaligned fields of packed records, so they go
// through memcpy, never through a cast.
inline std::uint16_t ByteSwap16InPlace(void* field) {
  std::uint16_t value;
  std::memcpy(&value, field, sizeof value);
  value = ByteSwap16(value);
  std::memcpy(field, &value, sizeof value);
  return value;
}

inline std::uint32_t ByteSwap32InPlace(void* field) {
  std::uint32_t value;
  std::memcpy(&value, field, sizeof value);
  value = ByteSwap32(value);
  std::memcpy(field, &value, sizeof value);
  return value;
}

inline void ByteSwap64InPlace(void* field) {
  std::uint64_t value;
  std::memcpy(&value, field, sizeof value);
  value = ByteSwap64(value);
  std::memcpy(field, &value, sizeof value);
}

// Big-endian field access at a byte offset of a command block or device record.
inline std::uint16_t ReadBigEndian16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}
inline std::uint32_t ReadBigEndian32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}
inline void WriteBigEndian16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}
inline void WriteBigEndian32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

}  // namespace oem
