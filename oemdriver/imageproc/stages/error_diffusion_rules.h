// The per-pixel rules of error diffusion that every path shares: darkness
// with a marker that drops the diffused error, and the chain of sums.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace oemdriver::imageproc {

// Marker in a darkness entry for a pixel whose neighbourhood varies too much
// for error to be diffused into it; the darkness itself is kept in the low
// byte.
inline constexpr std::int16_t kNoDiffusion = 0x100;

inline constexpr int kVariationLimit = 70;

// Darkness of one pixel, with the marker where its neighbourhood varies too
// much for error to be diffused into it.
inline std::int16_t Darkness(int v, int v_right, int v_below, int v_below_right) {
  // Differences of darkness are differences of values with the sign flipped,
  // which the absolute values ignore.
  const int variation = std::abs(v - v_below) + std::abs(v - v_right) + std::abs(v_below_right - v_below) +
                        std::abs(v_below_right - v_right);
  return static_cast<std::int16_t>((255 - v) | (variation > kVariationLimit ? kNoDiffusion : 0));
}

// The chain of errors is carried as each pixel's sum s, from which its
// error follows: above 255 black, no error; below 0 white, no error; below
// 128 white with error s; otherwise black with error s - 255. Without
// branches, so gray areas cost no mispredictions, and with seven times the
// error formed straight from s, which keeps the chain short.
struct PixelSum {
  int s;
  int Black() const { return (127 - s) >> 31; }          // all ones where black
  int Kept() const { return ~((s | (255 - s)) >> 31); }  // all ones where s is 0..255
  int Error() const { return (s - (255 & Black())) & Kept(); }
  int SevenErrors() const { return (7 * s - (7 * 255 & Black())) & Kept(); }
  std::uint8_t White() const { return static_cast<std::uint8_t>(Black() + 1); }
  // The sum that gives `error`, to enter a chain from the error row.
  static PixelSum Of(int error) { return {error < 0 ? error + 255 : error}; }
};

// The next pixel's sum: its darkness plus the weighted errors / 16 (towards
// zero), unless the marker drops them.
inline PixelSum Diffuse(PixelSum left, int above, int dark) {
  const int weighted = left.SevenErrors() + above;
  const int quotient = weighted < 0 ? (weighted + 15) >> 4 : weighted >> 4;
  return {(dark & 0xFF) + (quotient & ((dark >> 8) - 1))};
}

}  // namespace oemdriver::imageproc
