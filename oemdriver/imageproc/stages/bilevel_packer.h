// Packing of one-bit pixels for the bilevel stages: most significant bit
// first, 1 = black, consecutive pixels without a break at line ends. Pixels
// that do not fill a byte at the end of a packet wait for the next packet of
// the page, so packet boundaries never shift the bit stream.
#pragma once

#include <cstdint>

namespace oemdriver::imageproc {

struct BilevelCarry {
  std::uint8_t bits = 0;    // pending pixels, left-aligned in order
  std::uint32_t count = 0;  // 0..7 pending pixels

  // Bytes that `pixels` more pixels complete.
  std::uint64_t BytesFor(std::uint64_t pixels) const { return (count + pixels) / 8; }
};

// Packs `pixels` pixels, asking `is_white(j, bit)` for pixel j in order, where
// bit is the pixel's position in its output byte (0 = most significant).
// Writes whole bytes to `out` and returns how many.
template <class IsWhite>
std::uint32_t PackBilevel(BilevelCarry& carry, std::uint32_t pixels, std::uint8_t* out, IsWhite&& is_white) {
  std::uint32_t written = 0;
  std::uint32_t j = 0;
  while (carry.count != 0 && j < pixels) {
    const std::uint32_t bit = carry.count;
    if (!is_white(j, bit)) carry.bits |= static_cast<std::uint8_t>(0x80u >> bit);
    ++j;
    if (++carry.count == 8) {
      out[written++] = carry.bits;
      carry.bits = 0;
      carry.count = 0;
    }
  }
  for (; j + 8 <= pixels; j += 8) {
    std::uint32_t byte = 0xFF;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
      if (is_white(j + bit, bit)) byte &= ~(0x80u >> bit);
    }
    out[written++] = static_cast<std::uint8_t>(byte);
  }
  for (; j < pixels; ++j) {
    const std::uint32_t bit = carry.count;
    if (!is_white(j, bit)) carry.bits |= static_cast<std::uint8_t>(0x80u >> bit);
    ++carry.count;
  }
  return written;
}

}  // namespace oemdriver::imageproc

namespace oemdriver::imageproc {

// Packs pixels that are white where they lie above the threshold of their bit
// position (thresholds[bit], bit 0 = most significant), as lineart and
// ordered dither do. Same result as PackBilevel with that test, sixteen
// pixels at a time where the processor allows (`simd_flags`).
std::uint32_t PackAboveThresholds(BilevelCarry& carry, std::uint32_t pixels, const std::uint8_t* in,
                                  const std::uint8_t* thresholds, std::uint8_t* out, std::uint32_t simd_flags);

}  // namespace oemdriver::imageproc
