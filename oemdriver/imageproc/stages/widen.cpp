// Stages 4 "Color 24 to Color 48", 12 "Gray 8 to Gray 16" and 0xFFFE "No
// Processing": every 8-bit sample written twice, or copied.
#include <cstring>

#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

void WidenProcess(ImageProcessStage& stage) {
  const std::uint32_t n = stage.InputSize;
  if (!PrepareOutput(stage, std::uint64_t{n} * 2)) return;
  const std::uint8_t* in = stage.Input;
  std::uint8_t* out = stage.Output;
  for (std::uint32_t i = 0; i < n; ++i) {
    out[2 * i] = in[i];
    out[2 * i + 1] = in[i];
  }
}

void NoProcessingProcess(ImageProcessStage& stage) {
  const std::uint32_t n = stage.InputSize;
  if (!PrepareOutput(stage, n)) return;
  if (n > 0) std::memcpy(stage.Output, stage.Input, n);
}

}  // namespace oemdriver::imageproc
