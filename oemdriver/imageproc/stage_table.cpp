// The stage table and the stage-name table, as data.
#include "oemdriver/imageproc/stage_table.h"

#include <array>

#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

// Two constant tables keyed by stage id and the lookups over them. One gives an id its parameter
// block size and entry points, the other its logged name. Both lookups compare ids row by row,
// since the ids have gaps and the stage rows are not sorted by id (35 stands before 34). The stage
// rows close with an end row that stops the search, while the name list is bounded by its array
// size alone. Both tables are compile-time constants, so the pointers and the span handed out from
// them stay valid for the whole run.
constexpr StageEntryPoint kNone = StageNothing;

// Lineart keeps page state (the bits of a line end that do not fill a byte
// carry into the next packet), so it has an init and a page start too.
constexpr std::array kTable{
    ImageProcessStageRow{kStageColor24ToColor48, 4, kNone, kNone, WidenProcess, nullptr},
    ImageProcessStageRow{kStageColor24ToGray16, 40, ColorToGrayInit, kNone, ColorToGray16Process, nullptr},
    ImageProcessStageRow{kStageColor24ToGray8, 40, ColorToGrayInit, kNone, ColorToGray8Process, nullptr},
    ImageProcessStageRow{kStageGray8ToGray16, 4, kNone, kNone, WidenProcess, nullptr},
    ImageProcessStageRow{kStageGray8ToLineart, 8, LineartInit, LineartBeginPage, LineartProcess, nullptr},
    ImageProcessStageRow{kStageGray8ToHalftone, 72, HalftoneInit, HalftoneBeginPage, HalftoneProcess, nullptr},
    ImageProcessStageRow{kStageGray8ToErrorDiffusion, 4, ErrorDiffusionInit, ErrorDiffusionBeginPage,
                         ErrorDiffusionProcess, ErrorDiffusionExit},
    ImageProcessStageRow{kStageQ7YccToColor24, 1064, Q7YccToColorInit, kNone, Q7YccToColorProcess, nullptr},
    ImageProcessStageRow{kStageColor24ToQ7Ycc, 32, kNone, kNone, ColorToQ7YccProcess, nullptr},
    ImageProcessStageRow{kStageZl417ColorPack, 4, kNone, kNone, ColorPackProcess, nullptr},
    ImageProcessStageRow{kStageBilinearScale, 28, BilinearScaleInit, BilinearScaleBeginPage, BilinearScaleProcess,
                         BilinearScaleExit},
    ImageProcessStageRow{kStageNearestScale, 28, NearestScaleInit, NearestScaleBeginPage, NearestScaleProcess,
                         NearestScaleExit},
    ImageProcessStageRow{kStageHighQualityScaleUp, 28, HqScaleUpInit, kNone, HqScaleUpProcess, nullptr},
    ImageProcessStageRow{kStageCutImage, 28, CutImageInit, CutImageBeginPage, CutImageProcess, CutImageExit},
    ImageProcessStageRow{kStageLineDifference, 16, LineDifferenceInit, LineDifferenceBeginPage,
                         LineDifferenceProcess, LineDifferenceExit},
    ImageProcessStageRow{kStageBackgroundColorUnpack, 4, kNone, kNone, ColorUnpackProcess, nullptr},
    ImageProcessStageRow{kStageSoftwareGamma, 1032, kNone, kNone, SoftwareGammaProcess, nullptr},
    ImageProcessStageRow{kStageTansyYcc422ToC24, 1064, TansyYccToColorInit, kNone, TansyYccToColorProcess, nullptr},
    ImageProcessStageRow{kStageTansyYcc422ToTrueGray, 264, kNone, kNone, TansyYccToGrayProcess, nullptr},
    ImageProcessStageRow{kStageTansyCisPack, 28, TansyCisPackInit, kNone, TansyCisPackProcess, nullptr},
    ImageProcessStageRow{kStageQx7200RgbCisPack, 32, QxCisPackInit, kNone, QxCisPackProcess, nullptr},
    ImageProcessStageRow{kStageHorizontalMirror, 8, kNone, kNone, HorizontalMirrorProcess, nullptr},
    // A whole-page mirror cannot run packet by packet; its init refuses the list
    // rather than let it deliver empty pages.
    ImageProcessStageRow{kStageVerticalMirror, 8, VerticalMirrorInit, kNone, kNone, nullptr},
    ImageProcessStageRow{kStageLeftRightPadding, 16, kNone, kNone, PaddingProcess, nullptr},
    ImageProcessStageRow{kStageNoProcessing, 4, kNone, kNone, NoProcessingProcess, nullptr},
    ImageProcessStageRow{kStageTableEnd, 0, nullptr, nullptr, nullptr, nullptr},
};

// Kept apart from the stage rows because more ids have names than have rows: 1 to 3, 7 to 11, 24,
// 25 and 27 appear only here.
struct StageNameRow {
  std::uint32_t Id;
  // Points at a string literal, so StageName can hand it out without a copy and nobody frees it.
  const char* Name;
};

// Nothing ties this list to the stage rows at compile time. A new stage needs its enumerator, a
// row before the end row and an entry here; without the entry StageName returns null for it.
constexpr std::array kNames{
    StageNameRow{1, "Color 48 to Color 24"},
    StageNameRow{2, "Color 48 to Gray 16"},
    StageNameRow{3, "Color 48 to Gray 8"},
    StageNameRow{4, "Color 24 to Color 48"},
    StageNameRow{5, "Color 24 to Gray 16"},
    StageNameRow{6, "Color 24 to Gray 8"},
    StageNameRow{7, "Gray 16 to Color 48"},
    StageNameRow{8, "Gray 16 to Color 24"},
    StageNameRow{9, "Gray 16 to Gray 8"},
    StageNameRow{10, "Gray 8 to Color 48"},
    StageNameRow{11, "Gray 8 to Color 24"},
    StageNameRow{12, "Gray 8 to Gray 16"},
    StageNameRow{13, "Gray 8 to Lineart"},
    StageNameRow{14, "Gray 8 to Halftone"},
    StageNameRow{15, "Gray 8 to Error Diffusion"},
    StageNameRow{16, "Q7 YCC to Color 24"},
    StageNameRow{17, "Color 24 to Q7 YCC"},
    StageNameRow{18, "ZL417 Color Pack"},
    StageNameRow{19, "Bilinear Scale"},
    StageNameRow{20, "Nearest Scale"},
    StageNameRow{21, "High Quality Scale up"},
    StageNameRow{22, "Cut Image"},
    StageNameRow{23, "Line Difference"},
    StageNameRow{24, "WD538 Duplex to Face Down"},
    StageNameRow{25, "WD538 Duplex to Face Up"},
    StageNameRow{26, "Background Color Unpack"},
    StageNameRow{27, "Q7 Shift bug"},
    StageNameRow{28, "Software gamma"},
    StageNameRow{29, "Tansy YCC422 to C24"},
    StageNameRow{30, "Tansy YCC422 to TrueGray"},
    StageNameRow{31, "Tansy Cis Pack"},
    StageNameRow{32, "QX7200 RGB Cis Pack"},
    StageNameRow{33, "Horizontal Mirror"},
    StageNameRow{34, "Left Right Padding"},
    StageNameRow{35, "Vertical Mirror"},
    StageNameRow{kStageNoProcessing, "No Processing"},
};

}  // namespace

// The span includes the end row, so its size is one more than the number of stages. Code that
// walks it directly has to stop at kStageTableEnd, whose entry points are null.
std::span<const ImageProcessStageRow> ImageProcessStageTable() { return kTable; }

// The result points into the caller's table and lives only as long as that table does.
const ImageProcessStageRow* FindStageRow(std::span<const ImageProcessStageRow> table, std::uint32_t id) {
  for (const auto& row : table) {
    // Tested before the id, so a search for 0xFFFF itself yields null and not the end row with its
    // null entry points. Rows placed after the end row are unreachable.
    if (row.Id == kStageTableEnd) break;
    // With duplicate ids the earlier row wins.
    if (row.Id == id) return &row;
  }
  // Also reached for an empty span or one without an end row, because the loop is bounded by the
  // span as well.
  return nullptr;
}

// A name does not prove that a stage can run: 24 gives "WD538 Duplex to Face Down" here, while
// FindStageRow finds no row for it in the stage table.
const char* StageName(std::uint32_t id) {
  for (const auto& row : kNames) {
    if (row.Id == id) return row.Name;
  }
  return nullptr;
}

}  // namespace oemdriver::imageproc
