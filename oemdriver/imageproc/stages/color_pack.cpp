// Stages 18 "ZL417 Color Pack" (planar line to interleaved R, G, B) and 26
// "Background Color Unpack" (interleaved to planar).
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

// Reorders each whole line between three consecutive planes and interleaved triples, with one
// template serving both directions. With a width of 2, packing turns R0 R1 G0 G1 B0 B1 into R0 G0
// B0 R1 G1 B1, and unpacking reverses it. Output is as large as the whole input lines.
template <bool kPack>
void Repack(ImageProcessStage& stage) {
  const std::uint32_t pixel = PixelParams::Read(stage.Params).Pixel;
  if (pixel == 0) {
    stage.FailBadParameter();
    return;
  }
  const std::uint64_t line_bytes = std::uint64_t{pixel} * 3;
  const std::uint32_t lines = WholeLines(stage.InputSize, line_bytes);
  if (!PrepareOutput(stage, lines * line_bytes)) return;
  for (std::uint32_t k = 0; k < lines; ++k) {
    // Input and output must not overlap: packing writes out[1] from the second plane before in[1]
    // has been read.
    const std::uint8_t* in = stage.Input + k * line_bytes;
    std::uint8_t* out = stage.Output + k * line_bytes;
    const std::uint8_t* planes_in[3] = {in, in + pixel, in + 2 * pixel};
    std::uint8_t* planes_out[3] = {out, out + pixel, out + 2 * pixel};
    for (std::uint32_t i = 0; i < pixel; ++i) {
      if constexpr (kPack) {
        out[3 * i] = planes_in[0][i];
        out[3 * i + 1] = planes_in[1][i];
        out[3 * i + 2] = planes_in[2][i];
      } else {
        planes_out[0][i] = in[3 * i];
        planes_out[1][i] = in[3 * i + 1];
        planes_out[2][i] = in[3 * i + 2];
      }
    }
  }
}

}  // namespace

void ColorPackProcess(ImageProcessStage& stage) { Repack<true>(stage); }

void ColorUnpackProcess(ImageProcessStage& stage) { Repack<false>(stage); }

}  // namespace oemdriver::imageproc
