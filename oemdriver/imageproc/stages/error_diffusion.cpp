// Stage 15 "Gray 8 to Error Diffusion": darkness with 7/3/5/1 error weights
// from the left and the line above, switched off on strong local variation.
// Two error rows share one buffer: the last error of row 0 is the first entry
// of row 1, which the pattern depends on.
#include <cstdlib>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/bilevel_packer.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

struct ErrorDiffusionState : StagePrivate {
  std::uint32_t line_counter = 0;
  std::uint32_t pixel = 0;
  std::unique_ptr<std::int16_t[]> errors;  // 2 * pixel entries and room behind
  std::uint32_t entries = 0;
  BilevelCarry carry;
};

constexpr int kVariationLimit = 70;

}  // namespace

void ErrorDiffusionInit(ImageProcessStage& stage) {
  const std::uint32_t pixel = PixelParams::Read(stage.Params).Pixel;
  if (pixel == 0 || pixel > (1u << 28)) {
    stage.FailBadParameter();
    return;
  }
  if (!InitState<ErrorDiffusionState>(stage)) return;
  auto& st = stage.PrivateAs<ErrorDiffusionState>();
  st.pixel = pixel;
  st.entries = 2 * pixel + 4;
  st.errors = AllocateArray<std::int16_t>(st.entries);
  if (!st.errors) stage.FailOutOfMemory();
}

void ErrorDiffusionBeginPage(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<ErrorDiffusionState>();
  st.line_counter = 0;
  st.carry = {};
}

void ErrorDiffusionExit(ImageProcessStage& stage) {
  if (stage.Private) stage.PrivateAs<ErrorDiffusionState>().errors.reset();
}

void ErrorDiffusionProcess(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<ErrorDiffusionState>();
  const std::uint32_t pixel = st.pixel;
  if (PixelParams::Read(stage.Params).Pixel != pixel) {
    stage.FailBadParameter();  // the error rows were sized for the first width
    return;
  }
  const std::uint32_t lines = stage.InputSize / pixel;
  if (!PrepareOutput(stage, st.carry.BytesFor(std::uint64_t{lines} * pixel))) return;
  if (st.line_counter == 0) {
    for (std::uint32_t i = 0; i < st.entries; ++i) st.errors[i] = -1;
  }
  std::uint8_t* out = stage.Output;
  std::int16_t* const buffer = st.errors.get();
  for (std::uint32_t k = 0; k < lines; ++k) {
    const std::uint32_t line_number = st.line_counter + k;
    std::int16_t* cur = buffer + ((line_number % 2 == 0) ? pixel : 0);
    const std::int16_t* prev = buffer + ((line_number % 2 == 0) ? 0 : pixel);
    const std::uint8_t* line = stage.Input + std::size_t{k} * pixel;
    const std::uint8_t* below = (k + 1 < lines) ? line + pixel : line;
    out += PackBilevel(st.carry, pixel, out, [&](std::uint32_t j, std::uint32_t) {
      const bool last = j + 1 == pixel;
      const std::uint32_t jr = last ? j : j + 1;
      const int p_above_right = last ? prev[j] : prev[j + 2];
      const int p_above = last ? prev[j] : prev[j + 1];
      int diffused = (7 * cur[j] + 3 * p_above_right + 5 * p_above + prev[j]) / 16;
      const int d = 255 - line[j];
      const int d_right = 255 - line[jr];
      const int d_below = 255 - below[j];
      const int d_below_right = 255 - below[jr];
      const int variation = std::abs(d - d_below) + std::abs(d - d_right) + std::abs(d_below_right - d_below) +
                            std::abs(d_below_right - d_right);
      if (variation > kVariationLimit) diffused = 0;
      const auto s = static_cast<std::int16_t>(d + diffused);
      bool white;
      std::int16_t error;
      if (s > 255) {
        white = false;
        error = 0;
      } else if (s < 0) {
        white = true;
        error = 0;
      } else if (s < 128) {
        white = true;
        error = s;
      } else {
        white = false;
        error = static_cast<std::int16_t>(s - 255);
      }
      cur[j + 1] = error;
      return white;
    });
  }
  st.line_counter += lines;
}

}  // namespace oemdriver::imageproc
