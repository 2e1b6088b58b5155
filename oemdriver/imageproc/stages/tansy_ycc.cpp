// Stages 29 "Tansy YCC422 to C24" and 30 "Tansy YCC422 to TrueGray": line
// pairs of four planes (luma A, luma B, Cb, Cr) to R, G, B or to gray.
#include <algorithm>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"
#include "oemdriver/imageproc/stages/ycc_coefficients.h"

namespace oemdriver::imageproc {

namespace {

// Colour Init turns the three parts into fixed-point coefficients and fills one table per channel
// that joins clamping with optional gamma. Colour Process then adds the chroma terms to each luma
// and looks the sum up, so it makes no gamma decision per pixel. It needs the state that a
// successful Init leaves behind. The gray path uses no such state: it passes the two luma planes
// on, through the gamma table when asked, and drops the chroma.
constexpr std::int32_t kTableLow = -384;
constexpr std::int32_t kTableHigh = 639;
// Both ends count: 639 + 384 + 1 gives 1024 entries.
constexpr std::size_t kTableSize = kTableHigh - kTableLow + 1;

struct TansyColorState : StagePrivate {
  YccCoefficients k;
  std::uint8_t table[3][kTableSize] = {};  // indexed from kTableLow

  std::uint8_t Look(int channel, std::int32_t value) const {
    // Odd parts can leave the table's range; the ends already saturate.
    return table[channel][std::clamp(value, kTableLow, kTableHigh) - kTableLow];
  }
};

}  // namespace

void TansyYccToColorInit(ImageProcessStage& stage) {
  const auto p = YccParams::Read(stage.Params);
  if (p.Pixel == 0) {
    stage.FailBadParameter();
    return;
  }
  if (!InitState<TansyColorState>(stage, kStatusSensorStateMemory, 0)) return;
  auto& st = stage.PrivateAs<TansyColorState>();
  if (!st.k.Compute(p.fYCCRPart, p.fYCCGPart, p.fYCCBPart)) {
    stage.FailBadParameter();
    return;
  }
  const GammaTable* gammas[3] = {&p.Red, &p.Green, &p.Blue};
  for (int c = 0; c < 3; ++c) {
    for (std::int32_t v = kTableLow; v <= kTableHigh; ++v) {
      // Entries below 0 or above 255 repeat the end values, so gamma is read only at 0 to 255.
      const auto clamped = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      st.table[c][v - kTableLow] = p.blApplyGamma ? (*gammas[c])[clamped] : clamped;
    }
  }
}

void TansyYccToColorProcess(ImageProcessStage& stage) {
  const auto& st = stage.PrivateAs<TansyColorState>();
  // Only the leading pixel count is loaded; Init has already folded the gamma tables into the
  // state.
  const std::uint32_t pixel = param_io::Load<std::uint32_t>(stage.Params, 0);
  if (pixel == 0) {
    stage.FailBadParameter();
    return;
  }
  const std::uint64_t pair_in = std::uint64_t{pixel} * 4;
  const std::uint32_t pairs = WholeLines(stage.InputSize, pair_in);
  if (!PrepareOutput(stage, pairs * std::uint64_t{pixel} * 6)) return;
  constexpr std::int32_t S = YccCoefficients::kScale;
  const auto& k = st.k;
  for (std::uint32_t pr = 0; pr < pairs; ++pr) {
    const std::uint8_t* luma_a = stage.Input + pr * pair_in;
    const std::uint8_t* luma_b = luma_a + pixel;
    const std::uint8_t* cb_plane = luma_b + pixel;
    const std::uint8_t* cr_plane = cb_plane + pixel;
    std::uint8_t* out_a = stage.Output + pr * std::uint64_t{pixel} * 6;
    std::uint8_t* out_b = out_a + std::uint64_t{pixel} * 3;
    for (std::uint32_t col = 0; col < pixel; ++col) {
      const std::int32_t cb = cb_plane[col] - 128;
      const std::int32_t cr = cr_plane[col] - 128;
      // Compute limits each coefficient to 1e6 in size, so two products with a chroma of at most
      // 128, plus 2000 * 255, stay well within 32 bits.
      const std::int32_t red = k.cr_to_red * cr;
      const std::int32_t green = k.cr_to_green * cr + k.cb_to_green * cb;
      const std::int32_t blue = k.cb_to_blue * cb;
      const std::uint8_t* lumas[2] = {luma_a, luma_b};
      std::uint8_t* outs[2] = {out_a, out_b};
      for (int l = 0; l < 2; ++l) {
        const std::int32_t y = S * lumas[l][col];
        std::uint8_t* o = outs[l] + 3 * col;
        // The division comes after the sum, so each channel is truncated once. With cr_to_red
        // 3000, cr 100 and luma 100: (300000 + 200000) / 2000 = 250.
        o[0] = st.Look(0, (red + y) / S);
        o[1] = st.Look(1, (green + y) / S);
        o[2] = st.Look(2, (blue + y) / S);
      }
    }
  }
}

void TansyYccToGrayProcess(ImageProcessStage& stage) {
  const auto p = TansyGrayParams::Read(stage.Params);
  if (p.Pixel == 0) {
    stage.FailBadParameter();
    return;
  }
  const std::uint64_t pair_in = std::uint64_t{p.Pixel} * 4;
  const std::uint64_t pair_out = std::uint64_t{p.Pixel} * 2;
  const std::uint32_t pairs = WholeLines(stage.InputSize, pair_in);
  if (!PrepareOutput(stage, pairs * pair_out)) return;
  for (std::uint32_t pr = 0; pr < pairs; ++pr) {
    const std::uint8_t* in = stage.Input + pr * pair_in;
    std::uint8_t* out = stage.Output + pr * pair_out;
    // pair_out spans just the first two planes of the group, luma A and luma B, which already lie
    // in output order.
    for (std::uint64_t i = 0; i < pair_out; ++i) out[i] = p.blApplyGamma ? p.Gamma[in[i]] : in[i];
  }
}

}  // namespace oemdriver::imageproc
