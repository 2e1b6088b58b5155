// The red/blue exchange of colour rows.
#include "buttonhw/wrapper/rgb_swap.h"

#include <utility>

namespace {

// Exchanges the outer samples of each pixel in place, row by row. SwapRedBlue picks the 3-byte or
// 6-byte variant from the bit depth and leaves rows below 24 bits alone.
void Swap24(std::uint8_t* row, std::size_t pixels) {
  for (std::size_t p = 0; p < pixels; ++p, row += 3) std::swap(row[0], row[2]);
}

void Swap48(std::uint8_t* row, std::size_t pixels) {
  for (std::size_t p = 0; p < pixels; ++p, row += 6) {
    std::swap(row[0], row[4]);
    std::swap(row[1], row[5]);
  }
}

}  // namespace

void SwapRedBlue(std::uint8_t* data, std::size_t rows, std::size_t row_bytes, std::size_t stride,
                 std::int32_t bits_per_pixel) {
  if (bits_per_pixel < 24 || data == nullptr) return;
  const bool wide = bits_per_pixel >= 48;
  // A 7652-byte row at 24 bits holds 2550 pixels; its last 2 bytes are padding.
  const std::size_t pixels = row_bytes / (wide ? 6 : 3);
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* row = data + r * stride;
    if (wide) {
      Swap48(row, pixels);
    } else {
      Swap24(row, pixels);
    }
  }
}
