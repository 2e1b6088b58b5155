// Stage 34 "Left Right Padding": a run of the padding value before and after
// every line.
#include <cstring>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

// Frames each whole input line with a left and right run of one byte value, reading its sizes from
// the parameter block on every packet, so no state passes between calls.
void PaddingProcess(ImageProcessStage& stage) {
  const auto p = PaddingParams::Read(stage.Params);
  // A zero line length would make the line count meaningless, so it is refused before any output
  // is prepared.
  if (p.dwSourceBytesPerLine == 0) {
    stage.FailBadParameter();
    return;
  }
  const std::uint64_t src = p.dwSourceBytesPerLine;
  // Source lines of 100 bytes with 4 left and 6 right give 110; 250 input bytes then make 2 lines,
  // 220 bytes out, and the 50 left over are not copied.
  const std::uint64_t dst = src + p.dwLeftPaddingBytes + p.dwRightPaddingBytes;
  const std::uint32_t lines = WholeLines(stage.InputSize, src);
  if (!PrepareOutput(stage, lines * dst)) return;
  for (std::uint32_t k = 0; k < lines; ++k) {
    std::uint8_t* out = stage.Output + k * dst;
    std::memset(out, p.bPaddingValue, p.dwLeftPaddingBytes);
    std::memcpy(out + p.dwLeftPaddingBytes, stage.Input + k * src, src);
    std::memset(out + p.dwLeftPaddingBytes + src, p.bPaddingValue, p.dwRightPaddingBytes);
  }
}

}  // namespace oemdriver::imageproc
