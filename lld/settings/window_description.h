// The adapter's scan window: the OEM library's ScanParameter (69 bytes)
// followed by the adapter's own fields, packed and little-endian.
#pragma once

#include <cstdint>
#include <cstring>

#include "oemdriver/exports/oem_api.h"

namespace lld {

using WindowDescription = OEM_WindowDescription;

// Offsets of the adapter's fields in the record.
inline constexpr std::size_t kWindowFlagsOffset = 69;
inline constexpr std::size_t kBytesPerLineOffset = 73;
inline constexpr std::size_t kLeadingExtraLinesOffset = 77;
inline constexpr std::size_t kTrailingExtraLinesOffset = 81;
inline constexpr std::size_t kLinesToDeliverOffset = 85;
// Pixels the line boundary adds past the frame's own width.
inline constexpr std::size_t kPaddingPixelsOffset = 89;

// WindowFlags bits.
inline constexpr std::uint32_t kOverscanTop = 0x1;
inline constexpr std::uint32_t kOverscanBottom = 0x2;
inline constexpr std::uint32_t kOverscanLeft = 0x4;
inline constexpr std::uint32_t kOverscanRight = 0x8;
inline constexpr std::uint32_t kOverscanBits = 0xF;
inline constexpr std::uint32_t kContinuous = 0x1000;
inline constexpr std::uint32_t kLengthDetection = 0x2000;

inline std::uint32_t WindowField(const WindowDescription& window, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&window) + offset, sizeof value);
  return value;
}

inline void SetWindowField(WindowDescription& window, std::size_t offset, std::uint32_t value) {
  std::memcpy(reinterpret_cast<std::uint8_t*>(&window) + offset, &value, sizeof value);
}

}  // namespace lld
