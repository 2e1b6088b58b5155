// Construction of the bilinear interpolation tables.
#include "oemdriver/imageproc/stages/bilinear_weights.h"

#include <cmath>

namespace oemdriver::imageproc {

// Steps a source position across the outputs and stores, per output and channel, the two
// neighbouring samples with linear weights. Past the last sample the outputs repeat it alone. The
// returned carry lets the next call resume the position.
double BuildBilinearWeights(BilinearWeightTable& table, std::uint32_t count, std::uint32_t t, double step,
                            double carry, bool first_output, std::uint32_t channels) {
  table.taps = (t >= count && count > 0) ? (t + count - 1) / count + 1 : 2;
  const std::size_t entries = std::size_t{count} * channels * table.taps;
  table.source.assign(entries, 0);
  table.weight.assign(entries, 0.0);
  const double last = static_cast<double>(t) - 1;
  double c = -carry;
  bool passed = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!passed && c > last) {
      passed = true;
      c = last;
    }
    for (std::uint32_t j = 0; j < channels; ++j) {
      const std::size_t e = (std::size_t{i} * channels + j) * table.taps;
      if (i == 0 && first_output && j == 0) {
        table.source[e] = 0;
        table.weight[e] = 1.0;
      } else if (passed) {
        table.source[e] = static_cast<std::int64_t>(last) * channels + j;
        table.weight[e] = 1.0;
      } else {
        const double o = std::floor(c);
        const double m = o + 1;
        table.source[e] = static_cast<std::int64_t>(o) * channels + j;
        table.weight[e] = 1 - (c - o);
        table.source[e + 1] = static_cast<std::int64_t>(m) * channels + j;
        // Zero at a whole position, where the second source can be one past the end, so check the
        // weight before reading.
        table.weight[e + 1] = 1 - (m - c);
      }
    }
    if (!passed) c += step;
  }
  // With t = 10 and c = 8.5 the carry is 1.5; the next call starts at -1.5, halfway between this
  // call's last two samples.
  return passed ? 0.0 : static_cast<double>(t) - c;
}

}  // namespace oemdriver::imageproc
