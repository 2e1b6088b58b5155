// SET WINDOW as the device parses it: the 8-byte header and 71-byte window
// descriptor, checked and turned into the device's scan geometry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "emulator/core/sense.h"

namespace emulator {

inline constexpr std::size_t kWindowHeaderSize = 8;
inline constexpr std::size_t kWindowDescriptorSize = 71;
inline constexpr std::size_t kWindowDataSize = kWindowHeaderSize + kWindowDescriptorSize;
inline constexpr std::uint32_t kSensorPixels = 2592;  // at 300 dpi
inline constexpr std::uint32_t kOpenLength = 0xFFFFFF;

struct ScanGeometry {
  std::uint16_t x_resolution = 0;
  std::uint16_t y_resolution = 0;
  std::uint32_t left = 0;    // 1/1200 in
  std::uint32_t top = 0;     // 1/1200 in
  std::uint32_t width = 0;   // 1/1200 in
  std::uint32_t length = 0;  // 1/1200 in, informational
  std::uint8_t composition = 0;
  std::uint8_t bits_per_pixel = 0;
  bool reverse_image = false;
  std::uint8_t filter = 0;  // descriptor byte 42
  std::uint32_t bytes_per_line = 0;
  std::uint32_t line_count = 0;  // both sides together in duplex
  bool duplex = false;
  bool rear_only = false;
  bool multifeed_continue = false;
  std::uint8_t background_lines = 0;
  // Descriptor byte 63 bit 0x40: the backing alone, no sheet is picked.
  bool background_scan = false;
  // Descriptor byte 57 bit 0x04: the device feeds the next sheet by itself
  // after a page ends, without a new SCAN.
  bool continuous = false;
  std::uint8_t multifeed_options = 0;  // descriptor byte 63
  std::uint8_t skew_options = 0;       // descriptor byte 70

  bool open_length() const { return line_count == kOpenLength; }
  // Lines of one side: the count is for both sides together in duplex.
  std::uint32_t lines_per_side() const { return duplex && !open_length() ? line_count / 2 : line_count; }
};

struct WindowResult {
  std::optional<ScanGeometry> geometry;
  Sense sense;  // meaningful when there is no geometry
};

// Parses the data-out of SET WINDOW. Anything the device cannot scan is an
// invalid window (5/2C02); the device keeps its previous window then.
WindowResult parse_window(std::span<const std::uint8_t> data);

}  // namespace emulator
