// Scans at resolutions the engine does not scan at, through the library's
// exports against the emulated scanner: each side equals, bit for bit, the
// emulated sheet as the scanner sends it (300 dpi across, the working
// resolution down) taken through the plain stages a page needs: scaling to
// the requested resolution, mirroring the rear, and the mode conversion.
#include <cstring>
#include <string>

#include "oemdriver/scanjob/tests/reference_stages.h"
#include "oemdriver/scanjob/tests/road_fixture.h"

namespace oem {
namespace {

using emulator::Side;

// The window's stretch of paper at 300 dpi: inside the sheet, so no pixel
// (nor the error a diffusion passes on) comes from beyond the paper, and a
// whole number of bytes at every resolution below in every mode.
constexpr std::uint32_t kStretch = 2544;

enum class Look { kColour, kGray, kLineArt, kHalftone, kErrorDiffusion };

struct Case {
  const char* name;
  Look look;
  std::uint8_t method;  // 1 one side, 4 both sides
};

// The window's scan mode for a look; halftone uses pattern kPattern.
std::uint8_t ModeOf(Look look) {
  switch (look) {
    case Look::kColour: return 4;
    case Look::kGray: return 2;
    case Look::kLineArt: return 0;
    default: return 1;
  }
}
constexpr std::uint8_t kPattern = 3;

class ScanScaled : public testing::ScanRoadTest {
 protected:
  static ScanParameter ScaledWindow(const Case& c, std::uint16_t dpi) {
    ScanParameter w = Window(ModeOf(c.look), c.method, dpi);
    w.PixelNum = static_cast<std::uint16_t>(kStretch * dpi / 300);
    w.Width = static_cast<std::uint16_t>(kStretch);
    w.HTPatternNo = c.look == Look::kHalftone ? kPattern : 0;
    return w;
  }

  // The side as the scanner sends it once the page's top and tail are cut:
  // colour, the window's stretch across at 300 dpi, the sheet's rows at the
  // working resolution down (300, or 600 above 300 dpi). The rear sensor
  // sees the face mirrored.
  static std::vector<std::uint8_t> Sent(std::uint32_t sheet, Side side, std::uint16_t dpi) {
    const std::uint32_t y_res = dpi > 300 ? 600 : 300;
    const std::uint32_t lines = emulator::kLetterHeight * y_res / 300;
    const std::vector<std::uint8_t> face = Face(sheet, side);
    const std::size_t face_row = emulator::kLetterWidth * 3, row = std::size_t{kStretch} * 3;
    std::vector<std::uint8_t> sent(row * lines);
    for (std::uint32_t y = 0; y < lines; ++y) {
      const std::uint8_t* from = face.data() + std::size_t{y * 300 / y_res} * face_row;
      std::uint8_t* to = sent.data() + y * row;
      for (std::uint32_t x = 0; x < kStretch; ++x) {
        const std::uint32_t column = side == Side::kRear ? emulator::kLetterWidth - 1 - x : x;
        std::memcpy(to + x * 3, from + column * 3, 3);
      }
    }
    return sent;
  }

  // What the page should hold: the sent side through the plain variants of
  // the scaling, mirror and conversion stages.
  static std::vector<std::uint8_t> Expected(std::uint32_t sheet, Side side, const ScanParameter& w, Look look) {
    const std::vector<std::uint8_t> sent = Sent(sheet, side, w.XRes);
    testing::ReferenceStages stages;
    stages.ScaleColour(kStretch, static_cast<std::uint32_t>(sent.size() / (std::size_t{kStretch} * 3)), w.PixelNum,
                       w.LineNum);
    if (side == Side::kRear) stages.MirrorColour(w.PixelNum);
    if (look != Look::kColour) stages.Gray(w.PixelNum);
    if (look == Look::kLineArt) stages.LineArt(w.PixelNum, 128);
    if (look == Look::kHalftone) stages.Halftone(w.PixelNum, kPattern);
    if (look == Look::kErrorDiffusion) stages.Halftone(w.PixelNum, 0);
    return stages.Run(sent);
  }

  // The last row of an error-diffused side is left out: it weighs the line
  // below the page.
  void ScanAndCompare(const Case& c, std::uint16_t dpi, std::uint32_t sheet) {
    SCOPED_TRACE(::testing::Message() << c.name << " at " << dpi << " dpi");
    const ScanParameter w = ScaledWindow(c, dpi);
    const std::uint32_t rows = w.LineNum - (c.look == Look::kErrorDiffusion ? 1 : 0);
    ScanSheetAndCompare(w, rows, [&](Side side) { return Expected(sheet, side, w, c.look); });
  }
};

class ScanScaledEveryMode : public ScanScaled, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(ScanScaledEveryMode, OneSidedPagesEqualTheSheetThroughTheirStages) {
  const Case cases[] = {
      {"colour", Look::kColour, 1},
      {"gray", Look::kGray, 1},
      {"line art", Look::kLineArt, 1},
      {"halftone", Look::kHalftone, 1},
      {"error diffusion", Look::kErrorDiffusion, 1},
  };
  std::uint32_t sheet = 1;  // the emulator numbers its synthetic sheets on
  for (const Case& c : cases) ScanAndCompare(c, GetParam(), sheet++);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ScanScaledEveryMode, ::testing::Values(100, 200, 400, 600),
                         [](const ::testing::TestParamInfo<std::uint16_t>& info) {
                           return std::to_string(info.param) + "dpi";
                         });

TEST_F(ScanScaled, TwoSidedPagesEqualTheSheetThroughTheirStages) {
  struct Row {
    Case c;
    std::uint16_t dpi;
  };
  const Row rows[] = {
      {{"colour", Look::kColour, 4}, 400},
      {{"error diffusion", Look::kErrorDiffusion, 4}, 200},
  };
  std::uint32_t sheet = 1;
  for (const Row& r : rows) ScanAndCompare(r.c, r.dpi, sheet++);
}

}  // namespace
}  // namespace oem
