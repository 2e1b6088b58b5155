// Stage 14 "Gray 8 to Halftone": 8 x 8 ordered dither. The matrix row follows
// the page's line number, the column the pixel's bit in its output byte.
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/bilevel_packer.h"
#include "oemdriver/imageproc/stages/halftone_matrices.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {
// Turns 8-bit gray into one bit per pixel by comparing each pixel with one of eight thresholds
// from the current matrix row. Init picks the matrix once and it stays for every page, while
// BeginPage restarts the row count and clears the carry. Process works packet by packet, and the
// state takes the matrix row and the carry from one packet to the next.
struct HalftoneState : StagePrivate {
  std::uint32_t line_counter = 0;
  HalftoneMatrix matrix{};
  BilevelCarry carry;
};
}  // namespace

void HalftoneInit(ImageProcessStage& stage) {
  const auto p = HalftoneParams::Read(stage.Params);
  if (p.Pixel == 0) {
    stage.FailBadParameter();
    return;
  }
  if (!InitState<HalftoneState>(stage)) return;
  auto& st = stage.PrivateAs<HalftoneState>();
  if (p.blCustomHalftoneTable) {
    st.matrix = p.CustomMatrix;
  } else {
    // An index past the built-in tables falls back to table 0, so 20 selects the same matrix as 0.
    st.matrix = kBuiltInHalftoneMatrices[p.bTableIndex < kBuiltInHalftoneMatrixCount ? p.bTableIndex : 0];
  }
}

void HalftoneBeginPage(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<HalftoneState>();
  st.line_counter = 0;
  st.carry = {};
}

void HalftoneProcess(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<HalftoneState>();
  const std::uint32_t pixel = HalftoneParams::Read(stage.Params).Pixel;
  if (pixel == 0) {
    stage.FailBadParameter();
    return;
  }
  const std::uint32_t size = stage.InputSize;
  if (!PrepareOutput(stage, st.carry.BytesFor(size))) return;
  const std::uint32_t lines = size / pixel;
  std::uint8_t* out = stage.Output;
  std::uint32_t row = st.line_counter % 8;
  // A trailing partial line continues with the next matrix row.
  for (std::uint32_t start = 0; start < size; start += pixel, row = (row + 1) % 8) {
    const std::uint32_t count = size - start < pixel ? size - start : pixel;
    const std::uint8_t* in = stage.Input + start;
    const std::uint8_t* thresholds = st.matrix.data() + 8 * row;
    out += PackAboveThresholds(st.carry, count, in, thresholds, out, stage.SimdFlags);
  }
  // Only whole lines advance the counter: with a Pixel of 100, a packet of 250 bytes uses three
  // rows but adds 2, so the next packet starts on the row the partial line used.
  st.line_counter += lines;
}

}  // namespace oemdriver::imageproc
