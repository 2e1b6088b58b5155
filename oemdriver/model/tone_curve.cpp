// The DUNE9X colour-dropout tone curve: line art, halftone and gray scans
// through a colour filter get a curve that lifts the dropped colour to white.
#include <algorithm>
#include <cmath>

#include "oemdriver/model/scanner.h"

namespace oem {

namespace {

struct ToneCurvePoint {
  int offset;
  int highlight;
};

// By dropout colour red, green, blue; bilevel modes and gray.
constexpr ToneCurvePoint kBilevelCurves[3] = {{12, 179}, {23, 108}, {27, 105}};
constexpr ToneCurvePoint kGrayCurves[3] = {{16, 194}, {17, 80}, {13, 76}};

void BuildToneCurve(GammaTable& table, int offset, int highlight, float gamma) {
  std::array<int, 256> r{};
  for (int i = 0; i < 256; ++i) {
    r[i] = i < highlight ? i * 255 / highlight : 255;
    r[i] = std::clamp(r[i] + offset, 0, 255);
    r[i] = static_cast<int>(255.0f * std::pow(static_cast<float>(r[i]) / 255.0f, 1.0f / gamma) + 0.5f);
    r[i] = std::clamp(r[i], 0, 255);
  }
  const GammaTable old = table;
  for (int i = 0; i < 256; ++i) table[i] = old[r[i]];
}

}  // namespace

void CDuneskipper9X::AdjustToneCurve(GammaTable& table, std::uint32_t, const ScanParameter& window) const {
  const std::uint8_t mode = window.ScanMode;
  const std::uint8_t filter = window.ColorFilter;
  if (mode > scan_mode::kGray || filter < 1 || filter > 3) return;
  const ToneCurvePoint point = (mode == scan_mode::kGray ? kGrayCurves : kBilevelCurves)[filter - 1];
  BuildToneCurve(table, point.offset, point.highlight, 1.0f);
}

}  // namespace oem
