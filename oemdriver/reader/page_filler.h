// The end-of-page filler: what fills a caller's buffer past the last image
// byte of a page, in the padding colour of its side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace oem {

// c0, c1, c2 of one side.
using PaddingColour = std::array<std::uint8_t, 3>;
inline constexpr PaddingColour kDefaultPadding{0xDC, 0xDC, 0xDC};

// Fills whole pixels (by the caller's scan mode and bits per pixel); a
// remainder shorter than a pixel is left as it was. The bytes filled.
std::size_t FillEndOfPage(std::span<std::uint8_t> destination, std::uint8_t scan_mode, std::uint8_t bit_per_pixel,
                   const PaddingColour& colour);

}  // namespace oem
