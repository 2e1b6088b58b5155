// The arithmetic of shading calibration: the trimmed mean of one sample
// column and the gains that bring every column to its white target.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace oem {

inline constexpr std::uint16_t kMinimumGain = 0x4000;
inline constexpr std::uint16_t kMaximumGain = 0xFFFF;

// Mean of s[t..n-1] after the h smallest and t-h largest of s[0..n-2] were
// moved to the front (t = (n-1)/3, h = t/2); 0 when nothing is left. The
// samples are reordered in place.
std::uint16_t TrimmedMean(std::uint16_t* samples, std::uint8_t n);

// The calibration block as the scanner sent it.
struct CalibrationBlock {
  std::span<const std::uint8_t> data;
  std::uint32_t width = 0;            // W: pixels of one line of one channel
  std::uint8_t bytes_per_sample = 1;  // 1, or 2 for little-endian 16-bit samples
  std::uint8_t lines = 0;             // lines of all channels together
  std::uint8_t channels = 1;          // 3 (samples interleaved R,G,B) or 1
};

// White targets of red, green and blue.
struct WhiteTargets {
  std::uint16_t red = 0;
  std::uint16_t green = 0;
  std::uint16_t blue = 0;
};

// One gain per column: with three channels the planes R, G, B of W gains
// each, otherwise one plane of W gains measured against `single_target`.
// Computed in 64 bits and limited to kMinimumGain..kMaximumGain, so every
// entry is defined whatever the targets hold. Empty when the block is
// shorter than its geometry says.
std::vector<std::uint16_t> ComputeShadingGains(const CalibrationBlock& block, const WhiteTargets& targets,
                                               std::uint16_t single_target);

}  // namespace oem
