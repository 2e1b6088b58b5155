// Parsing and checking SET WINDOW data.
#include "emulator/core/scan_window.h"

#include "emulator/core/byte_order.h"

namespace emulator {

namespace {

constexpr std::uint32_t kMaxLength = 200 * 1200;  // longest sheet the feeder takes: 200 in

WindowResult invalid() { return {std::nullopt, kInvalidWindow}; }

std::uint32_t channels_of(std::uint8_t composition) { return composition == 5 ? 3 : 1; }

}  // namespace

WindowResult parse_window(std::span<const std::uint8_t> data) {
  if (data.size() != kWindowDataSize) return invalid();
  if (get_be16(data, 6) != kWindowDescriptorSize) return invalid();
  const auto d = data.subspan(kWindowHeaderSize);

  ScanGeometry g;
  g.x_resolution = get_be16(d, 2);
  g.y_resolution = get_be16(d, 4);
  g.left = get_be32(d, 6);
  g.top = get_be32(d, 10);
  g.width = get_be32(d, 14);
  g.length = get_be32(d, 18);
  g.composition = d[25];
  g.bits_per_pixel = d[26];
  g.reverse_image = (d[29] & 0x80) != 0;
  g.filter = d[42];
  g.bytes_per_line = static_cast<std::uint32_t>(get_be16(d, 45)) | static_cast<std::uint32_t>(d[59]) << 16;
  g.line_count = static_cast<std::uint32_t>(get_be16(d, 47)) | static_cast<std::uint32_t>(d[60]) << 16;
  g.duplex = (d[57] & 0x10) != 0;
  g.continuous = (d[57] & 0x04) != 0;
  g.rear_only = (d[57] & 0x08) != 0;
  g.multifeed_continue = (d[57] & 0x40) != 0;
  g.background_lines = d[61];
  g.multifeed_options = d[63];
  g.background_scan = (d[63] & 0x40) != 0;
  g.skew_options = d[70];

  auto resolution_ok = [](std::uint16_t r) { return r >= 75 && r <= 600; };
  if (!resolution_ok(g.x_resolution) || !resolution_ok(g.y_resolution)) return invalid();
  // Colour 8 bits is what the model asks for; gray 8 and line art 1 serve
  // other callers. No compression: YCC and JPEG are not advertised.
  const bool format_ok = (g.composition == 5 && g.bits_per_pixel == 8) || (g.composition == 2 && g.bits_per_pixel == 8) ||
                         (g.composition == 0 && g.bits_per_pixel == 1);
  if (!format_ok || d[32] != 0) return invalid();
  if (g.duplex && g.rear_only) return invalid();
  if (g.width == 0 || g.bytes_per_line == 0 || g.line_count == 0) return invalid();
  // The window must lie on the sensor (2592 pixels at 300 dpi = 10368/1200 in).
  if (static_cast<std::uint64_t>(g.left) + g.width > kSensorPixels * 4ull) return invalid();
  if (!g.open_length() && g.length > kMaxLength) return invalid();
  // Bytes per line must describe the window's pixels; one pixel of rounding
  // either way is accepted, since callers round widths differently.
  const std::uint64_t pixels = static_cast<std::uint64_t>(g.width) * g.x_resolution / 1200;
  const std::uint64_t line_bits = static_cast<std::uint64_t>(g.bytes_per_line) * 8;
  const std::uint64_t pixel_bits = static_cast<std::uint64_t>(g.bits_per_pixel) * channels_of(g.composition);
  const std::uint64_t line_pixels = line_bits / pixel_bits;
  if (line_pixels + 1 < pixels || line_pixels > pixels + 1 + (g.bits_per_pixel == 1 ? 7 : 0)) return invalid();
  return {g, {}};
}

}  // namespace emulator
