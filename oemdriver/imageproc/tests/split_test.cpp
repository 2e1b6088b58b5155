// Stages whose output does not depend on where a page is split into packets:
// one line, seven lines and the whole page give the same bytes.
#include <gtest/gtest.h>

#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/imageproc/tests/stage_test_support.h"

namespace oemdriver::imageproc {
namespace {

using testing::Block;
using testing::Bytes;
using testing::OneStage;

// Compares three runs of one stage object over the same page, the first of which supplies the
// expected bytes. What a stage carries between packets must therefore continue within a page, and
// nothing of it may reach the next page. Cases holds one parameter block per stage, nearly all for
// 40 pixels. Error diffusion is not among them, as its bytes depend on the packet size.
struct SplitCase {
  const char* name;
  std::uint32_t id;
  Bytes block;
  std::uint32_t line_bytes;  // one packet unit (a line pair for the YCC formats)
};

std::vector<SplitCase> Cases() {
  constexpr std::uint32_t P = 40;  // pixels
  YccParams ycc;
  ycc.Pixel = P;
  ycc.fYCCRPart = 0.299;
  ycc.fYCCGPart = 0.587;
  ycc.fYCCBPart = 0.114;
  ycc.blApplyGamma = 1;
  ycc.Red = ycc.Green = ycc.Blue = testing::Identity();
  SoftwareGammaParams gamma{3, P, {}};
  for (auto& t : gamma.Tables) t = testing::Identity();
  // One constant table marks a channel in the output: a split that shifted the channel position
  // would put the 9s elsewhere.
  gamma.Tables[2].fill(9);
  CutImageParams cut;
  cut.blColor = 1;
  cut.Pixel = P;
  cut.dwCutLeft = 3;
  cut.dwCutRight = 5;
  cut.dwCutTop = 4;
  cut.dwCutTail = 33;
  CutImageParams delayed = cut;
  delayed.blDelayCutTop = 1;
  ScaleParams nearest;
  nearest.dwSrcWidth = P;
  // This equals the 45 lines the test sends. Seven of them correspond to 7 * 31 / 45 = 4.8 output
  // lines, so packet ends fall between output lines.
  nearest.dwSrcLength = 45;
  nearest.dwDestWidth = 27;
  nearest.dwDestLength = 31;
  nearest.blColor = 1;
  QxCisPackParams qx{};
  qx.dwPixelsPerSection = P / 4;
  qx.dwBytesPerPixel = 3;
  // Four sections of 10 pixels make 40, and the cuts 1, 1 and 2 below take off 4, which leaves 36.
  qx.dwPixels = P - 4;
  qx.bCutSection = {1, 0, 0, 1, 2, 0, 0, 0};
  qx.bSectionOrder = {2, 0, 3, 1};
  qx.blReverse = 1;
  // Lineart and halftone get 43 pixels so that a line ends inside a byte: 43 bits are 5 bytes and
  // 3 bits, and the next packet has to go on from there.
  return {
      {"4", kStageColor24ToColor48, Block(PixelParams{P}), 3 * P},
      {"5", kStageColor24ToGray16, Block(ColorToGrayParams{P, 0.299, 0.587, 0.114, 0}), 3 * P},
      {"6", kStageColor24ToGray8, Block(ColorToGrayParams{P, 0.212671, 0.71516, 0.072169, 0}), 3 * P},
      {"12", kStageGray8ToGray16, Block(PixelParams{P}), P},
      {"13", kStageGray8ToLineart, Block(LineartParams{P + 3, 128}), P + 3},
      {"14", kStageGray8ToHalftone, Block(HalftoneParams{P + 3, 0, 2, {}}), P + 3},
      {"16", kStageQ7YccToColor24, Block(ycc), 3 * P},
      {"17", kStageColor24ToQ7Ycc, Block(ycc), 6 * P},
      {"18", kStageZl417ColorPack, Block(PixelParams{P}), 3 * P},
      {"20", kStageNearestScale, Block(nearest), 3 * P},
      {"22", kStageCutImage, Block(cut), 3 * P},
      {"22 delayed", kStageCutImage, Block(delayed), 3 * P},
      {"23", kStageLineDifference, Block(LineDifferenceParams{P, {3, 0, 1}}), 3 * P},
      {"26", kStageBackgroundColorUnpack, Block(PixelParams{P}), 3 * P},
      {"28", kStageSoftwareGamma, Block(gamma), 3 * P},
      {"29", kStageTansyYcc422ToC24, Block(ycc), 4 * P},
      {"30", kStageTansyYcc422ToTrueGray, Block(TansyGrayParams{P, 0, {}}), 4 * P},
      {"31", kStageTansyCisPack, Block(TansyCisPackParams{300, 1, 100, 2000, 1}), 2580},
      {"32", kStageQx7200RgbCisPack, Block(qx), 3 * P},
      {"33", kStageHorizontalMirror, Block(MirrorParams{P, 3}), 3 * P},
      {"34", kStageLeftRightPadding, Block(PaddingParams{3 * P, 5, 2, 0x11}), 3 * P},
      {"FFFE", kStageNoProcessing, Block(PixelParams{P}), 3 * P},
  };
}

TEST(SplitSafety, OneSevenAndAllLinesGiveTheSameBytes) {
  constexpr std::uint32_t kUnits = 45;
  for (const SplitCase& c : Cases()) {
    const Bytes page = testing::TestImage(c.line_bytes, kUnits, c.id);
    OneStage stage(c.id, c.block);
    ASSERT_TRUE(stage.ok()) << c.name;
    const Bytes whole = stage.RunPage(page, c.line_bytes);
    // Without this check a stage that delivered nothing would pass, since three empty results are
    // equal.
    EXPECT_FALSE(whole.empty()) << c.name;
    EXPECT_EQ(stage.RunPage(page, c.line_bytes, 1), whole) << c.name;
    // 45 units make six packets of seven and a last one of three.
    EXPECT_EQ(stage.RunPage(page, c.line_bytes, 7), whole) << c.name;
  }
}

}  // namespace
}  // namespace oemdriver::imageproc
