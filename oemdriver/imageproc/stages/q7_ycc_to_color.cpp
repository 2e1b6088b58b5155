// Stage 16 "Q7 YCC to Color 24": 4:2:0 blocks of two line pairs back to R, G,
// B in fixed point, saturated, optionally through the gamma tables.
#include <algorithm>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"
#include "oemdriver/imageproc/stages/ycc_coefficients.h"

namespace oemdriver::imageproc {

namespace {
// Turns 2x2 pixel blocks, four luma bytes sharing one Cr and one Cb, into two interleaved colour
// lines. Init derives the integer coefficients once and keeps them in the private state, so it
// must succeed before Process runs. Process takes the width, the gamma flag and the tables from
// the parameter block again on each packet.
struct Q7DecodeState : StagePrivate {
  YccCoefficients k;
};

// The limit is applied before the narrowing cast, so 300 becomes 255 rather than wrapping to 44.
std::uint8_t Clamp(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }
}  // namespace

void Q7YccToColorInit(ImageProcessStage& stage) {
  const auto p = YccParams::Read(stage.Params);
  if (p.Pixel == 0 || p.Pixel % 2 != 0) {
    stage.FailBadParameter();
    return;
  }
  if (!InitState<Q7DecodeState>(stage, kStatusSensorStateMemory, 0)) return;
  if (!stage.PrivateAs<Q7DecodeState>().k.Compute(p.fYCCRPart, p.fYCCGPart, p.fYCCBPart)) stage.FailBadParameter();
}

void Q7YccToColorProcess(ImageProcessStage& stage) {
  const auto& k = stage.PrivateAs<Q7DecodeState>().k;
  const std::uint8_t* block = stage.Params;
  const std::uint32_t pixel = param_io::Load<std::uint32_t>(block, 0);
  // The width is read afresh here, so Init's check does not cover it; an odd one would not divide
  // into two-pixel blocks.
  if (pixel == 0 || pixel % 2 != 0) {
    stage.FailBadParameter();
    return;
  }
  const bool gamma = block[32] != 0;
  const std::uint8_t* table_r = block + 289;
  const std::uint8_t* table_g = block + 545;
  const std::uint8_t* table_b = block + 801;
  // A block of 6 bytes covers 2 columns, hence 3 bytes per column for a line pair: width 4 takes
  // 12 bytes in and gives two lines of 12.
  const std::uint64_t pair_in = std::uint64_t{pixel} * 3;
  const std::uint32_t pairs = WholeLines(stage.InputSize, pair_in);
  if (!PrepareOutput(stage, pairs * pair_in * 2)) return;
  constexpr std::int32_t S = YccCoefficients::kScale;
  for (std::uint32_t pr = 0; pr < pairs; ++pr) {
    const std::uint8_t* in = stage.Input + pr * pair_in;
    std::uint8_t* line_a = stage.Output + pr * pair_in * 2;
    std::uint8_t* line_b = line_a + pair_in;
    for (std::uint32_t blk = 0; blk < pixel / 2; ++blk, in += 6) {
      // Chroma is stored with 128 as its zero, so neutral grey leaves both differences at 0 and r,
      // g and b all equal the luma.
      const std::int32_t cr = in[4] - 128;
      const std::int32_t cb = in[5] - 128;
      // Luma bytes in order A0, B0, A1, B1.
      std::uint8_t* targets[4] = {line_a + 6 * blk, line_b + 6 * blk, line_a + 6 * blk + 3, line_b + 6 * blk + 3};
      for (int i = 0; i < 4; ++i) {
        // Luma is raised to the coefficients' scale so that the sum is divided only once, after
        // all terms are added.
        const std::int32_t y = S * in[i];
        std::uint8_t r = Clamp((y + k.cr_to_red * cr) / S);
        std::uint8_t g = Clamp((y + k.cr_to_green * cr + k.cb_to_green * cb) / S);
        std::uint8_t b = Clamp((y + k.cb_to_blue * cb) / S);
        if (gamma) {
          // Clamping has already brought the index into 0 to 255, the extent of each 256-byte
          // table.
          r = table_r[r];
          g = table_g[g];
          b = table_b[b];
        }
        targets[i][0] = r;
        targets[i][1] = g;
        targets[i][2] = b;
      }
    }
  }
}

}  // namespace oemdriver::imageproc
