// Stage 17 "Color 24 to Q7 YCC": line pairs of R, G, B into 4:2:0 blocks, in
// double precision; the chroma bytes come from averaging (value - 128), whose
// low 8 bits carry the +128 offset.
#include <cmath>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

// Truncation toward zero that stays defined for any double.
std::int32_t Truncate(double v) {
  if (!(v > -1e9)) return -1000000000;  // also NaN
  if (v > 1e9) return 1000000000;
  return static_cast<std::int32_t>(v);
}

}  // namespace

void ColorToQ7YccProcess(ImageProcessStage& stage) {
  const auto p = YccParams::ReadEncode(stage.Params);
  if (p.Pixel == 0 || p.Pixel % 2 != 0) {
    stage.FailBadParameter();
    return;
  }
  const double R = p.fYCCRPart, G = p.fYCCGPart, B = p.fYCCBPart;
  const double cr_div = 2 - 2 * R, cb_div = 2 - 2 * B;
  const std::uint64_t line_bytes = std::uint64_t{p.Pixel} * 3;
  const std::uint32_t pairs = WholeLines(stage.InputSize, line_bytes) / 2;
  // Whole pairs only: an odd last line has no partner to share chroma with.
  if (!PrepareOutput(stage, pairs * line_bytes)) return;
  std::uint8_t* out = stage.Output;
  for (std::uint32_t pr = 0; pr < pairs; ++pr) {
    const std::uint8_t* line_a = stage.Input + 2 * pr * line_bytes;
    const std::uint8_t* line_b = line_a + line_bytes;
    for (std::uint32_t blk = 0; blk < p.Pixel / 2; ++blk) {
      const std::uint8_t* px[4] = {line_a + 6 * blk, line_b + 6 * blk, line_a + 6 * blk + 3, line_b + 6 * blk + 3};
      std::int64_t cr_sum = 0, cb_sum = 0;
      for (int i = 0; i < 4; ++i) {
        const double r = px[i][0], g = px[i][1], b = px[i][2];
        double y = r * R + g * G + b * B;
        const double cr = (r - y) / cr_div - 128;
        const double cb = (b - y) / cb_div - 128;
        y = y < 0 ? 0 : (y > 255 ? 255 : y);
        out[i] = static_cast<std::uint8_t>(Truncate(y));
        cr_sum += Truncate(cr);
        cb_sum += Truncate(cb);
      }
      out[4] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(cr_sum / 4) & 0xFF);
      out[5] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(cb_sum / 4) & 0xFF);
      out += 6;
    }
  }
}

}  // namespace oemdriver::imageproc
