// The engine's dump of a stage list: each stage's position and name, then
// one "-> field : value" line per parameter of its record.
#pragma once

#include <cstdint>

#include "oemdriver/imageproc/image_process_stage_list.h"

namespace oemdriver::imageproc {

void LogImageProcessStages(std::uint32_t level, std::uint32_t count, const ImageProcessEntry* stages);

}  // namespace oemdriver::imageproc
