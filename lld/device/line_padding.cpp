/*
 * Rotates each whole 1-bit line left by `padding` pixels in place, and leaves the data untouched
 * when the sizes don't fit together.
 */
#include "lld/device/line_padding.h"

#include <algorithm>
#include <vector>

namespace lld {

namespace {

bool Bit(const std::uint8_t* line, std::uint32_t x) { return (line[x / 8] & (0x80u >> (x % 8))) != 0; }

}  // namespace

void MovePaddingToLineEnd(std::uint8_t* data, std::size_t bytes, std::uint32_t bytesPerLine, std::uint32_t pixels,
                          std::uint32_t padding) {
  if (data == nullptr || bytesPerLine == 0 || pixels == 0 || padding == 0 || padding >= pixels ||
      pixels > std::size_t{bytesPerLine} * 8) {
    return;
  }
  // A separate buffer is needed because the line's first pixels are read last.
  std::vector<std::uint8_t> moved(bytesPerLine);
  for (std::size_t at = 0; at + bytesPerLine <= bytes; at += bytesPerLine) {
    std::uint8_t* line = data + at;
    std::fill(moved.begin(), moved.end(), std::uint8_t{0});
    for (std::uint32_t x = 0; x < pixels; ++x) {
      // With 16 pixels and 3 of padding, pixel 0 comes from 3 and pixel 13 from (13 + 3) % 16 = 0.
      if (Bit(line, (x + padding) % pixels)) moved[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
    // Bits past the line's pixels, if any, stay as they were.
    for (std::uint32_t x = pixels; x < bytesPerLine * 8u; ++x) {
      if (Bit(line, x)) moved[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
    std::copy(moved.begin(), moved.end(), line);
  }
}

}  // namespace lld
