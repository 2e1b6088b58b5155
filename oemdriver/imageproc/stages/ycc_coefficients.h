// Fixed-point chroma coefficients shared by the YCC-to-colour stages.
#pragma once

#include <cmath>
#include <cstdint>

namespace oemdriver::imageproc {

struct YccCoefficients {
  static constexpr std::int32_t kScale = 2000;  // S
  std::int32_t cr_to_red = 0, cr_to_green = 0, cb_to_green = 0, cb_to_blue = 0;

  // False when the parts give no usable coefficients (green part 0, values
  // beyond the integer arithmetic).
  bool Compute(double r, double g, double b) {
    const double values[4] = {(2 - 2 * r) * kScale, -2 * (r - r * r) / g * kScale,
                              -2 * (b - b * b) / g * kScale, (2 - 2 * b) * kScale};
    std::int32_t* targets[4] = {&cr_to_red, &cr_to_green, &cb_to_green, &cb_to_blue};
    for (int i = 0; i < 4; ++i) {
      if (!std::isfinite(values[i]) || std::fabs(values[i]) > 1e6) return false;
      *targets[i] = static_cast<std::int32_t>(values[i]);
    }
    return true;
  }
};

}  // namespace oemdriver::imageproc
