// The stage table: which stage ids exist, the size of their parameter blocks,
// their entry points, and the names the engine logs them by.
#pragma once

#include <cstdint>
#include <span>

#include "oemdriver/imageproc/image_process_stage.h"

namespace oemdriver::imageproc {

enum StageId : std::uint32_t {
  kStageColor24ToColor48 = 4,
  kStageColor24ToGray16 = 5,
  kStageColor24ToGray8 = 6,
  kStageGray8ToGray16 = 12,
  kStageGray8ToLineart = 13,
  kStageGray8ToHalftone = 14,
  kStageGray8ToErrorDiffusion = 15,
  kStageQ7YccToColor24 = 16,
  kStageColor24ToQ7Ycc = 17,
  kStageZl417ColorPack = 18,
  kStageBilinearScale = 19,
  kStageNearestScale = 20,
  kStageHighQualityScaleUp = 21,
  kStageCutImage = 22,
  kStageLineDifference = 23,
  kStageBackgroundColorUnpack = 26,
  kStageSoftwareGamma = 28,
  kStageTansyYcc422ToC24 = 29,
  kStageTansyYcc422ToTrueGray = 30,
  kStageTansyCisPack = 31,
  kStageQx7200RgbCisPack = 32,
  kStageHorizontalMirror = 33,
  kStageLeftRightPadding = 34,
  kStageVerticalMirror = 35,
  kStageNoProcessing = 0xFFFE,
  kStageTableEnd = 0xFFFF,
};

struct ImageProcessStageRow {
  std::uint32_t Id;
  std::uint32_t ParamSize;
  StageEntryPoint StageInit;
  StageEntryPoint StageBeginPage;
  StageEntryPoint StageProcess;
  StageEntryPoint StageExit;  // may be null
};

// The table in search order, ending with the kStageTableEnd row.
std::span<const ImageProcessStageRow> ImageProcessStageTable();

// The row of `id` in `table` (searched in order up to its end row), or null.
const ImageProcessStageRow* FindStageRow(std::span<const ImageProcessStageRow> table, std::uint32_t id);

// The logged name of a stage id, including ids that have a name but no row;
// null for an id without a name.
const char* StageName(std::uint32_t id);

}  // namespace oemdriver::imageproc
