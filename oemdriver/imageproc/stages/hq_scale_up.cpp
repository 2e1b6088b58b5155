// Stage 21 "High Quality Scale up": per-packet nearest choice with the
// ratios in floating point; keeps nothing between packets. Its init only
// refuses blocks no page fits.
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/scale_common.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

// Resizes each packet by itself: every output line and pixel copies the source one whose index is
// the output index times the source/destination ratio, cut to an integer. Init rejects zero or
// oversized dimensions, and Process reads the parameters again for each packet.
void HqScaleUpInit(ImageProcessStage& stage) {
  const auto p = ScaleParams::Read(stage.Params);
  if (p.dwSrcWidth == 0 || p.dwDestWidth == 0 || p.dwSrcLength == 0 || p.dwDestLength == 0 ||
      !ScaleParamsWithinLimits(p)) {
    stage.FailBadParameter();
  }
}

void HqScaleUpProcess(ImageProcessStage& stage) {
  const auto p = ScaleParams::Read(stage.Params);
  // Checked again because these values are divisors below and the parameters are read anew.
  if (p.dwSrcWidth == 0 || p.dwDestWidth == 0 || p.dwSrcLength == 0 || p.dwDestLength == 0) {
    stage.FailBadParameter();
    return;
  }
  const std::uint32_t c = p.BytesPerPixel();
  const std::uint64_t src_line = std::uint64_t{p.dwSrcWidth} * c;
  const std::uint64_t dst_line = std::uint64_t{p.dwDestWidth} * c;
  const std::uint32_t lines = WholeLines(stage.InputSize, src_line);
  const std::uint64_t count = std::uint64_t{lines} * p.dwDestLength / p.dwSrcLength;
  if (!PrepareOutput(stage, count * dst_line)) return;
  const double x_ratio = static_cast<double>(p.dwSrcWidth) / p.dwDestWidth;
  const double y_ratio = static_cast<double>(p.dwSrcLength) / p.dwDestLength;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto line = static_cast<std::uint64_t>(y_ratio * static_cast<double>(i));
    if (line >= lines) line = lines - 1;  // rounding of the ratio must not leave the packet
    const std::uint8_t* src = stage.Input + line * src_line;
    std::uint8_t* out = stage.Output + i * dst_line;
    for (std::uint64_t j = 0; j < p.dwDestWidth; ++j) {
      auto pixel = static_cast<std::uint64_t>(x_ratio * static_cast<double>(j));
      if (pixel >= p.dwSrcWidth) pixel = p.dwSrcWidth - 1;
      for (std::uint32_t k = 0; k < c; ++k) out[j * c + k] = src[pixel * c + k];
    }
  }
}

}  // namespace oemdriver::imageproc
