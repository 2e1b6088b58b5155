// The padding colours of both sides: from the background raster where there
// is one, otherwise from entry 220 of the gamma tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "oemdriver/reader/page_filler.h"

namespace oem {

struct PaddingInput {
  // The caller's window.
  std::uint8_t scan_mode = 0;
  std::uint8_t scan_method = 0;
  std::uint8_t bit_per_pixel = 0;
  std::uint8_t color_filter = 0;
  // The derived window's scan method.
  std::uint8_t io_scan_method = 0;
  // First line of each strip (empty: no raster, or no rear strip).
  std::span<const std::uint8_t> front_line;
  std::span<const std::uint8_t> rear_line;
  std::uint32_t background_pixels = 0;
  // Entry 220 of gamma tables 0 to 7 (1-3 front R, G, B; 5-7 rear).
  std::array<std::uint8_t, 8> gamma220{};
  // Model features 63, 34 and 61.
  bool software_gamma = false;
  bool lineart_padding_black = false;
  bool invert_lineart_padding = false;
};

struct PaddingColours {
  PaddingColour front = kDefaultPadding;
  PaddingColour rear = kDefaultPadding;
};

// `current` stays where a rule leaves a colour as it was.
PaddingColours ComputePaddingColours(const PaddingInput& input, const PaddingColours& current);

}  // namespace oem
