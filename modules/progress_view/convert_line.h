// One line of image data through a stream's tone table, into BMP byte order.
#pragma once

#include <cstdint>
#include <span>

#include "modules/progress_view/image_quality_record.h"

namespace progress_view {

// Converts `line` in place. Only whole pixels inside the span are touched, so
// a count larger than the real buffer, or a partial last pixel, is harmless.
// `record` may be null (no tone correction: RGB lines are still reordered).
void ConvertLine(std::int32_t pixelFormat, const ImageQualityRecord* record, std::span<std::uint8_t> line,
                 bool gammaApplied);
// The same with the processor's wide variant allowed (where it has one) or
// not; both give the same bytes.
void ConvertLineUsing(bool wide, std::int32_t pixelFormat, const ImageQualityRecord* record,
                      std::span<std::uint8_t> line, bool gammaApplied);

}  // namespace progress_view
