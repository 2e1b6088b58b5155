// Stage 13 "Gray 8 to Lineart": a pixel above the threshold is white.
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/bilevel_packer.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {
// Reduces gray to one bit per pixel against a single threshold, read again for each packet. It
// needs no line width, since a packet is handled as one run of pixels; the carry links packets and
// is cleared at each page start.
struct LineartState : StagePrivate {
  BilevelCarry carry;
};
}  // namespace

void LineartInit(ImageProcessStage& stage) { InitState<LineartState>(stage); }

void LineartBeginPage(ImageProcessStage& stage) { stage.PrivateAs<LineartState>().carry = {}; }

void LineartProcess(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<LineartState>();
  const std::uint8_t threshold = LineartParams::Read(stage.Params).bThreshold;
  const std::uint32_t pixels = stage.InputSize;
  if (!PrepareOutput(stage, st.carry.BytesFor(pixels))) return;
  std::uint8_t thresholds[8];
  // The packer takes eight thresholds, as for a halftone matrix row; equal entries make the result
  // independent of the column.
  for (auto& t : thresholds) t = threshold;
  PackAboveThresholds(st.carry, pixels, stage.Input, thresholds, stage.Output, stage.SimdFlags);
}

}  // namespace oemdriver::imageproc
