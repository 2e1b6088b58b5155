// Trimmed column means and shading gains.
#include "oemdriver/calibration/shading_gains.h"

#include <algorithm>
#include <utility>

namespace oem {

// Turns a block of white samples into one 16-bit gain per column. ComputeShadingGains gathers a
// column into a scratch buffer, TrimmedMean averages it without its outliers, and Gain sets that
// mean against the target, with 0x4000 as the unit gain. TrimmedMean reorders the buffer, which is
// therefore refilled for every column.
std::uint16_t TrimmedMean(std::uint16_t* samples, std::uint8_t n) {
  const int count = n;
  const int trimmed = count == 0 ? 0 : (count - 1) / 3;
  const int low = trimmed / 2;
  // Holds only for n = 0 and keeps the division below from dividing by zero.
  if (trimmed >= count) return 0;
  // The last sample takes no part in the ordering.
  const int last = count - 1;
  for (int i = 0; i < low; ++i) {
    int pick = i;
    for (int j = i + 1; j < last; ++j) {
      if (samples[j] < samples[pick]) pick = j;
    }
    std::swap(samples[i], samples[pick]);
  }
  // Starts behind the smallest samples already set aside, so they stay out of the sum; each swap
  // returns a kept sample to the tail.
  for (int i = low; i < trimmed; ++i) {
    int pick = i;
    for (int j = i + 1; j < last; ++j) {
      if (samples[j] > samples[pick]) pick = j;
    }
    std::swap(samples[i], samples[pick]);
  }
  std::uint32_t sum = 0;
  for (int i = trimmed; i < count; ++i) sum += samples[i];
  return static_cast<std::uint16_t>(sum / static_cast<std::uint32_t>(count - trimmed));
}

namespace {

// Target 200 and average 25600 (8-bit 100) give 0x8000, twice the unit gain.
std::uint16_t Gain(std::uint16_t target, std::uint16_t average) {
  // Targets above 1023 overflow 32 bits here.
  const std::uint64_t gain = std::uint64_t{target} * 256u * 0x4000u / std::max<std::uint16_t>(average, 1);
  return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(gain, kMinimumGain, kMaximumGain));
}

}  // namespace

std::vector<std::uint16_t> ComputeShadingGains(const CalibrationBlock& block, const WhiteTargets& targets,
                                               std::uint16_t single_target) {
  const bool three = block.channels == 3;
  const std::size_t columns = std::size_t{block.width} * (three ? 3u : 1u);
  const std::uint8_t rows = three ? static_cast<std::uint8_t>(block.lines / 3) : block.lines;
  const std::size_t bytes = block.bytes_per_sample == 2 ? 2 : 1;
  if (block.data.size() < columns * rows * bytes) return {};

  std::vector<std::uint16_t> gains(columns, kMinimumGain);
  std::vector<std::uint16_t> column(std::max<std::size_t>(rows, 1));
  const std::uint16_t channel_target[3] = {targets.red, targets.green, targets.blue};
  for (std::size_t i = 0; i < columns; ++i) {
    for (std::size_t row = 0; row < rows; ++row) {
      const std::uint8_t* at = block.data.data() + (row * columns + i) * bytes;
      // An 8-bit sample fills the high byte, matching the target's factor of 256 in Gain.
      column[row] = bytes == 2 ? static_cast<std::uint16_t>(at[0] | (at[1] << 8))
                               : static_cast<std::uint16_t>(at[0] << 8);
    }
    const std::uint16_t average = std::max<std::uint16_t>(TrimmedMean(column.data(), rows), 1);
    if (three) {
      // With width 2, column 4 is green of the second pixel and lands in gains[3].
      gains[(i % 3) * block.width + i / 3] = Gain(channel_target[i % 3], average);
    } else {
      gains[i] = Gain(single_target, average);
    }
  }
  return gains;
}

}  // namespace oem
