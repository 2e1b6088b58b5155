// Stage 28 "Software gamma": every sample through its channel's table
// (channel c uses table c + 1 of the block).
#include "oemdriver/imageproc/imageproc_log.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

void SoftwareGammaProcess(ImageProcessStage& stage) {
  const std::uint8_t* block = stage.Params;
  const auto bytes_per_pixel = param_io::Load<std::uint32_t>(block, 0);
  const auto pixel = param_io::Load<std::uint32_t>(block, 4);
  // Tables 1 to 3 exist, so at most three channels.
  if (bytes_per_pixel == 0 || bytes_per_pixel > 3) {
    stage.FailBadParameter();
    return;
  }
  const std::uint64_t bytes_per_line = std::uint64_t{bytes_per_pixel} * pixel;
  ImageProcLog(kImageProcPacketLogLevel, "BytesPerLine = %d", static_cast<int>(bytes_per_line));
  ImageProcLog(kImageProcPacketLogLevel, "Lines = %d", static_cast<int>(WholeLines(stage.InputSize, bytes_per_line)));
  const std::uint32_t n = stage.InputSize;
  if (!PrepareOutput(stage, n)) return;
  const std::uint8_t* in = stage.Input;
  std::uint8_t* out = stage.Output;
  const std::uint8_t* t1 = block + SoftwareGammaParams::TableOffset(1);
  if (bytes_per_pixel == 1) {
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      out[i] = t1[in[i]];
      out[i + 1] = t1[in[i + 1]];
      out[i + 2] = t1[in[i + 2]];
      out[i + 3] = t1[in[i + 3]];
    }
    for (; i < n; ++i) out[i] = t1[in[i]];
    return;
  }
  const std::uint8_t* t2 = block + SoftwareGammaParams::TableOffset(2);
  const std::uint8_t* t3 = block + SoftwareGammaParams::TableOffset(3);
  if (bytes_per_pixel == 3) {
    std::uint32_t i = 0;
    for (; i + 6 <= n; i += 6) {
      out[i] = t1[in[i]];
      out[i + 1] = t2[in[i + 1]];
      out[i + 2] = t3[in[i + 2]];
      out[i + 3] = t1[in[i + 3]];
      out[i + 4] = t2[in[i + 4]];
      out[i + 5] = t3[in[i + 5]];
    }
    const std::uint8_t* tables[3] = {t1, t2, t3};
    for (std::uint32_t c = 0; i < n; ++i, ++c) out[i] = tables[c % 3][in[i]];
    return;
  }
  const std::uint8_t* tables[2] = {t1, t2};
  for (std::uint32_t i = 0; i < n; ++i) out[i] = tables[i % 2][in[i]];
}

}  // namespace oemdriver::imageproc
