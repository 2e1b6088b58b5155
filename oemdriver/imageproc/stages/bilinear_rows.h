// Processor variants of the integer bilinear passes. Across: sample j of
// output pixel i is (a[j] x w1[i] + b[j] x w2[i]) >> 23 with a and b the
// source pixels at byte offsets first[i] and second[i]. Down: two rows
// blended with one weight pair.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace oemdriver::imageproc {

struct BilinearAcross {
  const std::uint32_t* first;
  const std::uint32_t* second;
  const std::uint32_t* w1;
  const std::uint32_t* w2;
};

// Interpolates the leading `pixels` output pixels of `channels` (1 or 3)
// samples; returns the pixels done. Every source pixel read must have a
// fourth byte inside the line, and `row` room for 16 bytes past the pixels.
std::uint32_t BilinearAcrossKernel(const std::uint8_t* src, const BilinearAcross& taps, std::uint32_t pixels,
                                   std::uint32_t channels, std::uint8_t* row, std::uint32_t simd_flags);

// Output pixels grouped so that all taps of a group lie in one load of
// `window` (16 or 64) bytes of the line, for a 16-bit variant of the across
// pass. It is exact where
// every second-tap weight is a multiple of 2^8 (the first is its complement
// to 2^23): then (a x w1 + b x w2) >> 23 = a + ((b - a) x (w2 >> 8) >> 15).
struct AcrossGroups {
  std::vector<std::uint32_t> load;         // byte offset of each group's load
  std::vector<std::uint32_t> first_pixel;  // its first output pixel
  std::vector<std::array<std::int8_t, 64>> a_order, b_order;  // tap bytes per output sample
  std::vector<std::int16_t> weight;        // w2 >> 8 per output sample, padded
  std::uint32_t pixels = 0;                // output pixels the groups cover
  std::uint32_t window = 16;
};

// The load a processor with `simd_flags` takes groups in.
std::uint32_t AcrossGroupsWindow(std::uint32_t simd_flags);

// Builds the groups for lines of `line_bytes`; false (no groups) where the
// weights do not allow the 16-bit variant. Throws std::bad_alloc.
bool BuildAcrossGroups(const BilinearAcross& taps, std::uint32_t pixels, std::uint32_t channels,
                       std::uint64_t line_bytes, std::uint32_t window, AcrossGroups& groups);

// Interpolates the pixels the groups cover, when the processor has SSSE3
// (and 512-bit byte permutes for the wide window); returns the pixels done.
// `row` needs room for 16 bytes past them.
std::uint32_t AcrossGroupsKernel(const std::uint8_t* src, const AcrossGroups& groups, std::uint32_t channels,
                                 std::uint8_t* row, std::uint32_t simd_flags);

// Blends the leading samples of two rows, (w1 x r1 + w2 x r2) >> 23; returns
// the samples done.
std::uint64_t BilinearDownKernel(const std::uint8_t* r1, const std::uint8_t* r2, std::uint32_t w1, std::uint32_t w2,
                                 std::uint8_t* out, std::uint64_t n, std::uint32_t simd_flags);

}  // namespace oemdriver::imageproc
