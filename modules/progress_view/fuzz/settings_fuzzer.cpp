// The image-quality settings and a block's address on arbitrary text: every
// table has a size a line can be converted with, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "modules/progress_view/convert_line.h"
#include "modules/progress_view/gamma_curve.h"
#include "modules/progress_view/image_quality_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint8_t curve[256];
  progress_view::ParseGamma(text, curve);

  progress_view::ImageQualityConfiguration config;
  config.ReadImageQualityConfiguration(text);
  for (const auto& [key, record] : config.Records()) {
    if (!record.table.empty() && record.table.size() != 256 && record.table.size() != 768) std::abort();
    std::vector<std::uint8_t> line(7, 0x80);
    progress_view::ConvertLine(record.format, &record, line, false);
  }
  config.GetConfig(text);
  return 0;
}
