// Stages 5 "Color 24 to Gray 16" and 6 "Color 24 to Gray 8": weighted sum of
// R, G, B in units of 1/10000, or one channel alone.
#include <cmath>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/gray_kernels.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

// Turns three-byte pixels into gray, either as a weighted sum or by copying one channel. Init
// checks the parameters and fills this state, which Convert then reads for each packet without
// changing it, so Init must have succeeded first. Each gray byte is written once or twice; two
// equal bytes form the 16-bit value g x 257.
struct ColorToGrayState : StagePrivate {
  bool weighted = true;
  std::uint32_t channel = 0;
  std::int32_t weight[3] = {};
};

constexpr std::int32_t kDivisor = 10000;

// Weight of one coefficient, truncated; false for a value that
// does not fit the integer arithmetic.
bool ToWeight(double coefficient, std::int32_t& weight) {
  const double scaled = coefficient * kDivisor;
  // NaN would pass the magnitude comparison, hence the finite test. The limit bounds the sum by 3
  // x 255 x 10^6 = 765,000,000, below 2^31.
  if (!std::isfinite(scaled) || std::fabs(scaled) > 1e6) return false;
  weight = static_cast<std::int32_t>(scaled);
  return true;
}

template <int kCopies>
void Convert(ImageProcessStage& stage) {
  const auto& st = stage.PrivateAs<ColorToGrayState>();
  const std::uint32_t pixels = stage.InputSize / 3;
  if (!PrepareOutput(stage, std::uint64_t{pixels} * kCopies)) return;
  const std::uint8_t* in = stage.Input;
  std::uint8_t* out = stage.Output;
  if (st.weighted && st.weight[0] >= 0 && st.weight[1] >= 0 && st.weight[2] >= 0) {
    // The usual case; unsigned division by the constant is the cheaper one.
    const auto wr = static_cast<std::uint32_t>(st.weight[0]), wg = static_cast<std::uint32_t>(st.weight[1]),
               wb = static_cast<std::uint32_t>(st.weight[2]);
    std::uint32_t i = 0;
    if (GrayWeightsFitKernels(wr, wg, wb)) {
      // The kernel may stop early; the loop below finishes from pixel i, so both pointers advance
      // by what it did.
      i = WeightedGrayKernel(in, pixels, wr, wg, wb, kCopies, out, stage.SimdFlags);
      in += std::uint64_t{i} * 3;
      out += std::uint64_t{i} * kCopies;
    }
    for (; i < pixels; ++i, in += 3) {
      // Weights 3000, 5900, 1100 on samples 100, 200, 50 give 1,535,000 / 10000 = 153.
      const std::uint32_t g = (in[0] * wr + in[1] * wg + in[2] * wb) / kDivisor;
      for (int c = 0; c < kCopies; ++c) *out++ = static_cast<std::uint8_t>(g);
    }
  } else if (st.weighted) {
    const std::int32_t wr = st.weight[0], wg = st.weight[1], wb = st.weight[2];
    for (std::uint32_t i = 0; i < pixels; ++i, in += 3) {
      // |weight| <= 10^6 keeps the sum inside 32 bits.
      const std::int32_t sum = in[0] * wr + in[1] * wg + in[2] * wb;
      // Signed division truncates toward zero, then the low byte is kept: a quotient of -50 is
      // stored as 206.
      const auto g = static_cast<std::uint8_t>(static_cast<std::uint32_t>(sum / kDivisor) & 0xFF);
      for (int c = 0; c < kCopies; ++c) *out++ = g;
    }
  } else {
    const std::uint32_t ch = st.channel;
    for (std::uint32_t i = 0; i < pixels; ++i, in += 3) {
      for (int c = 0; c < kCopies; ++c) *out++ = in[ch];
    }
  }
}

}  // namespace

void ColorToGrayInit(ImageProcessStage& stage) {
  const auto p = ColorToGrayParams::Read(stage.Params);
  if (p.ColorFilter > 3) {
    stage.FailBadParameter();
    return;
  }
  if (!InitState<ColorToGrayState>(stage)) return;
  auto& st = stage.PrivateAs<ColorToGrayState>();
  // Filters 1 to 3 select channels 0 to 2. The weights stay zero, as Convert does not use them in
  // this mode.
  if (p.ColorFilter != 0) {
    st.weighted = false;
    st.channel = p.ColorFilter - 1u;
    return;
  }
  if (!ToWeight(p.CofficientR, st.weight[0]) || !ToWeight(p.CofficientG, st.weight[1]) ||
      !ToWeight(p.CofficientB, st.weight[2])) {
    stage.FailBadParameter();
  }
}

void ColorToGray16Process(ImageProcessStage& stage) { Convert<2>(stage); }

void ColorToGray8Process(ImageProcessStage& stage) { Convert<1>(stage); }

}  // namespace oemdriver::imageproc
