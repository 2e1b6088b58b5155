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
  std::unique_ptr<std::int32_t[]> above;  // per line: the weighted errors of the line above
  std::unique_ptr<std::int16_t[]> dark;   // per line: darkness, or a marker to drop the error
  BilevelCarry carry;
};

// Marker in `dark` for a pixel whose neighbourhood varies too much for error
// to be diffused into it; the darkness itself is kept in the low byte.
constexpr std::int16_t kNoDiffusion = 0x100;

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
  st.above = AllocateArray<std::int32_t>(pixel);
  st.dark = AllocateArray<std::int16_t>(pixel);
  if (!st.errors || !st.above || !st.dark) stage.FailOutOfMemory();
}

void ErrorDiffusionBeginPage(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<ErrorDiffusionState>();
  st.line_counter = 0;
  st.carry = {};
}

void ErrorDiffusionExit(ImageProcessStage& stage) {
  if (!stage.Private) return;
  auto& st = stage.PrivateAs<ErrorDiffusionState>();
  st.errors.reset();
  st.above.reset();
  st.dark.reset();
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
  std::uint32_t bits = st.carry.bits >> (8 - st.carry.count);  // pending pixels, right-aligned
  std::uint32_t count = st.carry.count;
  for (std::uint32_t k = 0; k < lines; ++k) {
    const std::uint32_t line_number = st.line_counter + k;
    std::int16_t* cur = buffer + ((line_number % 2 == 0) ? pixel : 0);
    const std::int16_t* prev = buffer + ((line_number % 2 == 0) ? 0 : pixel);
    const std::uint8_t* line = stage.Input + std::size_t{k} * pixel;
    const std::uint8_t* below = (k + 1 < lines) ? line + pixel : line;
    // Everything that does not depend on the error to the left first; the
    // line above is not written while this line runs.
    std::int32_t* above = st.above.get();
    std::int16_t* dark = st.dark.get();
    for (std::uint32_t j = 0; j < pixel; ++j) {
      const bool last = j + 1 == pixel;
      const std::uint32_t jr = last ? j : j + 1;
      const int p_above_right = last ? prev[j] : prev[j + 2];
      const int p_above = last ? prev[j] : prev[j + 1];
      above[j] = 3 * p_above_right + 5 * p_above + prev[j];
      // Differences of darkness are differences of values with the sign
      // flipped, which the absolute values ignore.
      const int v = line[j], v_right = line[jr], v_below = below[j], v_below_right = below[jr];
      const int variation = std::abs(v - v_below) + std::abs(v - v_right) + std::abs(v_below_right - v_below) +
                            std::abs(v_below_right - v_right);
      dark[j] = static_cast<std::int16_t>((255 - v) | (variation > kVariationLimit ? kNoDiffusion : 0));
    }
    int left = cur[0];
    for (std::uint32_t j = 0; j < pixel; ++j) {
      const int weighted = 7 * left + above[j];
      const int diffused = (dark[j] & kNoDiffusion) ? 0 : weighted / 16;
      const int s = static_cast<std::int16_t>((dark[j] & 0xFF) + diffused);
      // Above 255: black, no error; below 0: white, no error; below 128:
      // white with error s; otherwise black with error s - 255. Paper and
      // text make these branches predictable; only gray areas are not.
      const std::uint32_t black = s >= 128 ? 1u : 0u;
      left = (s > 255 || s < 0) ? 0 : s - (black ? 255 : 0);
      cur[j + 1] = static_cast<std::int16_t>(left);
      bits = (bits << 1) | black;
      if (++count == 8) {
        *out++ = static_cast<std::uint8_t>(bits);
        bits = 0;
        count = 0;
      }
    }
  }
  st.carry.count = count;
  st.carry.bits = static_cast<std::uint8_t>(count == 0 ? 0 : bits << (8 - count));
  st.line_counter += lines;
}

}  // namespace oemdriver::imageproc
