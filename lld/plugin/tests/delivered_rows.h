// A synthetic sheet's rows as the driver delivers them with the scanner's
// default settings in each mode.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/scan/synthetic_sheet.h"

namespace lld::testing {

// How the driver turns a sheet's colours into a page's pixels.
enum class Delivered { kColor, kGray, kLineart };

// The face's pixels as the driver delivers them. Colour: the default tone
// tables make everything above the white level 230 white. Gray: the OEM
// library's luminance weights (in 1/10000, truncated), then the gray white
// level 220. Line art (one byte a pixel, 0 black, 255 white): that gray
// through the line-art curve (brightness 127 from the threshold 128), above
// 128 white; its lines are whole bytes, padded at the line's end on both
// sides.
inline std::vector<std::uint8_t> DeliveredRow(const emulator::SyntheticSheet& face, std::uint32_t y,
                                              [[maybe_unused]] emulator::Side side, Delivered mode) {
  std::vector<std::uint8_t> rgb(std::size_t{emulator::kLetterWidth} * 3);
  face.row(y, rgb);
  if (mode == Delivered::kColor) {
    for (std::uint8_t& v : rgb) v = v > 230 ? 255 : v;
    return rgb;
  }
  const std::size_t pad = mode == Delivered::kLineart ? (8 - emulator::kLetterWidth % 8) % 8 : 0;
  std::vector<std::uint8_t> row(emulator::kLetterWidth + pad, 255);
  for (std::size_t x = 0; x < emulator::kLetterWidth; ++x) {
    const std::uint8_t* p = &rgb[x * 3];
    const std::uint32_t gray = (2126u * p[0] + 7151u * p[1] + 721u * p[2]) / 10000;
    row[x] = mode == Delivered::kGray ? (gray > 220 ? 255 : gray) : (gray * 127 / 128 > 128 ? 255 : 0);
  }
  return row;
}

// A line-art row of one byte a pixel packed as the scanner sends it: most
// significant bit first, 1 black.
inline std::vector<std::uint8_t> PackedLineart(const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> packed((pixels.size() + 7) / 8, 0);
  for (std::size_t x = 0; x < pixels.size(); ++x) {
    if (pixels[x] == 0) packed[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
  }
  return packed;
}

}  // namespace lld::testing
