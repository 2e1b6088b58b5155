// End-of-page filler patterns by pixel format.
#include "oemdriver/reader/page_filler.h"

#include <algorithm>
#include <vector>

namespace oem {

// Repeats one pixel's or group's bytes of the padding colour over the destination, in a pattern
// chosen by scan mode and bit depth.
std::size_t FillEndOfPage(std::span<std::uint8_t> destination, std::uint8_t scan_mode, std::uint8_t bit_per_pixel,
                   const PaddingColour& colour) {
  const auto [c0, c1, c2] = colour;
  std::vector<std::uint8_t> pattern;
  if (scan_mode == 2 && bit_per_pixel == 16) {
    pattern = {c0, 0};
  } else if ((scan_mode == 3 || scan_mode == 4) && bit_per_pixel == 24) {
    pattern = {c0, c1, c2};
  } else if ((scan_mode == 3 || scan_mode == 4) && bit_per_pixel == 48) {
    pattern = {c0, 0, c1, 0, c2, 0};
  } else if (scan_mode == 6) {
    // Four luma samples and the two chroma samples of a group.
    pattern = {c0, c0, c0, c0, c1, c2};
  } else {
    // Formats without a pattern take c0 in every byte, so no remainder is left.
    std::fill(destination.begin(), destination.end(), c0);
    return destination.size();
  }
  // Rounds down to whole patterns: 100 bytes at 24 bits give 100 / 3 * 3 = 99, and the last byte
  // stays.
  const std::size_t whole = destination.size() / pattern.size() * pattern.size();
  for (std::size_t at = 0; at < whole; at += pattern.size()) {
    std::copy(pattern.begin(), pattern.end(), destination.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return whole;
}

}  // namespace oem
