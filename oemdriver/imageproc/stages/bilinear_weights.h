// Interpolation tables of the bilinear stage: for each output and channel, the
// source samples it reads and their weights.
#pragma once

#include <cstdint>
#include <vector>

namespace oemdriver::imageproc {

struct BilinearWeightTable {
  std::uint32_t taps = 2;            // entries per output sample; only the first two carry weight
  std::vector<std::int64_t> source;  // sample index (pixel * channels + channel), per entry
  std::vector<double> weight;        // per entry
};

// Builds the table for `count` outputs over `t` source samples. The position
// starts at -carry and advances by `step`; `first_output` gives the first
// output (first channel) sample 0 alone. Returns the carry for the next table.
// Throws std::bad_alloc when memory runs out; the buffers are reused.
double BuildBilinearWeights(BilinearWeightTable& table, std::uint32_t count, std::uint32_t t, double step,
                            double carry, bool first_output, std::uint32_t channels);

inline constexpr double kBilinearIntegerScale = 8388608.0;  // 2^23

}  // namespace oemdriver::imageproc
