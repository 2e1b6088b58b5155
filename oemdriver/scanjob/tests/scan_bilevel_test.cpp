// Halftone and error-diffusion scans through the library's exports against
// the emulated scanner: each side equals the emulated sheet taken through the
// stages a bilevel scan asks for (colour to gray with the luminance weights,
// then the ordered dither or the error diffusion), bit for bit.
#include <cstring>

#include "oemdriver/scanjob/tests/reference_stages.h"
#include "oemdriver/scanjob/tests/road_fixture.h"

namespace oem {
namespace {

using emulator::Side;
using testing::Page;

// A width the packing fills whole bytes with, inside the sheet: no pixel of
// a line (nor the error it passes on) comes from beyond the paper.
constexpr std::uint16_t kPixels = 2544;

// One job of one sheet, each side compared with its expectation.
struct Case {
  const char* name;
  std::uint8_t method;   // 1 one side, 4 both sides
  std::uint8_t pattern;  // halftone pattern; 0: error diffusion
};

class ScanBilevel : public testing::ScanRoadTest {
 protected:
  static ScanParameter BilevelWindow(std::uint8_t method, std::uint8_t pattern) {
    ScanParameter w = Window(1, method, 300);
    w.PixelNum = w.Width = kPixels;
    w.HTPatternNo = pattern;
    return w;
  }

  // The window's part of the sheet's side, in gray through the bilevel stage:
  // halftone with the pattern's table, or error diffusion (pattern 0).
  static std::vector<std::uint8_t> Expected(std::uint32_t sheet, Side side, std::uint8_t pattern) {
    // The rear sees the window's stretch of paper from behind: on its
    // (mirrored) face that stretch ends at the paper's far edge.
    const std::uint32_t from = side == Side::kRear ? emulator::kLetterWidth - kPixels : 0;
    const std::vector<std::uint8_t> face = Face(sheet, side);
    const std::size_t face_row = emulator::kLetterWidth * 3;
    std::vector<std::uint8_t> colour(std::size_t{kPixels} * 3 * emulator::kLetterHeight);
    for (std::uint32_t y = 0; y < emulator::kLetterHeight; ++y) {
      std::memcpy(colour.data() + std::size_t{y} * kPixels * 3, face.data() + y * face_row + from * 3, std::size_t{kPixels} * 3);
    }
    testing::ReferenceStages stages;
    stages.Gray(kPixels);
    stages.Halftone(kPixels, pattern);
    return stages.Run(colour);
  }

  // The last row of an error-diffused sheet is left out: it weighs the line
  // below the paper.
  void ScanAndCompare(const Case& c, std::uint32_t sheet) {
    SCOPED_TRACE(c.name);
    const std::uint32_t rows = emulator::kLetterHeight - (c.pattern == 0 ? 1 : 0);
    ScanSheetAndCompare(BilevelWindow(c.method, c.pattern), rows,
                        [&](Side side) { return Expected(sheet, side, c.pattern); });
  }
};

TEST_F(ScanBilevel, OneSidedPagesEqualTheSheetThroughTheirStages) {
  const Case cases[] = {
      {"halftone 1", 1, 1},
      {"halftone 4", 1, 4},
      {"error diffusion", 1, 0},
  };
  std::uint32_t sheet = 1;  // the emulator numbers its synthetic sheets on
  for (const Case& c : cases) ScanAndCompare(c, sheet++);
}

TEST_F(ScanBilevel, TwoSidedPagesEqualTheSheetThroughTheirStages) {
  const Case cases[] = {
      {"halftone 2", 4, 2},
      {"error diffusion", 4, 0},
  };
  std::uint32_t sheet = 1;
  for (const Case& c : cases) ScanAndCompare(c, sheet++);
}

TEST_F(ScanBilevel, OtherResolutionsGiveWholePages) {
  struct Scaled {
    std::uint16_t dpi;
    std::uint8_t pattern;
  };
  for (const Scaled& c : {Scaled{100, 0}, Scaled{600, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.dpi << " dpi, pattern " << int(c.pattern));
    Control("paper 1 1");
    ScanParameter w = Window(1, 1, c.dpi);
    w.HTPatternNo = c.pattern;
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScan(), 1);
    const Page page = ReadSide(w);
    EXPECT_TRUE(page.ok);
    EXPECT_GE(page.lines, w.LineNum);
    EXPECT_LE(page.lines, w.LineNum + c.dpi / 100u);
    EXPECT_EQ(api::StopScan(), 1);
  }
}

}  // namespace
}  // namespace oem
