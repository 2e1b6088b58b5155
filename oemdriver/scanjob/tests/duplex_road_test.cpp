// Two-sided scans through the library's exports against the emulated
// scanner: every side of every sheet matches its face, at every resolution,
// with several sheets in one job and with one sheet per job.
#include <gtest/gtest.h>

#include <cstdlib>

#include "oemdriver/driver/scan_parameter_api.h"
#include "oemdriver/reader/read_api.h"
#include "oemdriver/scanjob/scan_job_api.h"
#include "oemdriver/scanjob/tests/road_fixture.h"

namespace oem {
namespace {

using emulator::Side;
using testing::Page;

class DuplexRoad : public testing::ScanRoadTest {
 protected:
  // Mean absolute difference per sample between a colour page at `dpi` and
  // the face sampled at that resolution, page row y + shift against face
  // row y, over the face's rows that the page holds.
  static double MeanDifference(const Page& page, const std::vector<std::uint8_t>& face, std::uint32_t dpi,
                               std::uint32_t pixels, int shift) {
    const std::uint32_t rows = emulator::kLetterHeight * dpi / 300;
    const std::size_t face_row = emulator::kLetterWidth * 3;
    std::uint64_t sum = 0, samples = 0;
    for (std::uint32_t y = 0; y < rows; y += 3) {
      const long at = static_cast<long>(y) + shift;
      if (at < 0 || at >= static_cast<long>(page.lines)) return 255.0;
      const std::uint8_t* got = page.bytes.data() + static_cast<std::size_t>(at) * pixels * 3;
      const std::uint8_t* want = face.data() + std::size_t{y * 300 / dpi} * face_row;
      for (std::uint32_t x = 0; x < pixels; ++x) {
        const std::uint32_t fx = std::min(x * 300 / dpi, emulator::kLetterWidth - 1);
        for (int c = 0; c < 3; ++c) sum += static_cast<std::uint64_t>(std::abs(got[x * 3 + c] - want[fx * 3 + c]));
        samples += 3;
      }
    }
    return samples == 0 ? 255.0 : static_cast<double>(sum) / static_cast<double>(samples);
  }

  // Checks one side against its face: row for row at 300 dpi; scaled, in
  // place (no vertical shift fits better) and close.
  static void ExpectFace(const Page& page, std::uint32_t sheet, Side side, const ScanParameter& w) {
    const std::string what = std::string(side == Side::kFront ? "front" : "rear") + " of sheet " +
                             std::to_string(sheet) + " at " + std::to_string(w.XRes) + " dpi";
    EXPECT_TRUE(page.ok) << what;
    EXPECT_GE(page.lines, w.LineNum) << what;
    EXPECT_LE(page.lines, w.LineNum + w.YRes / 100u) << what;
    const std::vector<std::uint8_t> face = Face(sheet, side);
    if (w.XRes == 300) {
      EXPECT_EQ(Differences(page, face), 0u) << what << "; best shift " << BestShift(page, face);
      return;
    }
    const double in_place = MeanDifference(page, face, w.XRes, w.PixelNum, 0);
    EXPECT_LT(in_place, 12.0) << what;
    for (const int shift : {-2, -1, 1, 2}) {
      EXPECT_LT(in_place, MeanDifference(page, face, w.XRes, w.PixelNum, shift)) << what << " shifted " << shift;
    }
  }

  // Scans `sheets` sheets front and rear, numbered on from `first`, all in
  // one job or one sheet per job.
  void ScanBothSides(std::uint16_t dpi, std::uint32_t first, std::uint32_t sheets, bool one_sheet_per_job) {
    ScanParameter w = Window(4, 4, dpi);
    w.EnableBatchScan = one_sheet_per_job ? 0 : 1;
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    for (std::uint32_t sheet = first; sheet < first + sheets; ++sheet) {
      for (const Side side : {Side::kFront, Side::kRear}) {
        ASSERT_EQ(api::StartScan(), 1) << "sheet " << sheet;
        ExpectFace(ReadSide(w), sheet, side, w);
        EXPECT_EQ(api::StopScan(), 1) << "sheet " << sheet;
      }
    }
  }
};

TEST_F(DuplexRoad, EverySideMatchesItsFaceAtEveryResolution) {
  struct Case {
    std::uint16_t dpi;
    bool one_sheet_per_job;
  };
  const Case cases[] = {{300, false}, {300, true}, {100, false}, {200, true}, {400, false}, {600, false}, {600, true}};
  std::uint32_t first = 1;  // the emulator numbers its synthetic sheets on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dpi << " dpi" << (c.one_sheet_per_job ? ", one sheet per job" : ""));
    Control("paper 1 2");
    ScanBothSides(c.dpi, first, 2, c.one_sheet_per_job);
    first += 2;
    std::uint8_t adf = 0xFF;
    EXPECT_EQ(api::GetADFStatus(&adf), 1);
    EXPECT_EQ(adf & 1, 0) << "every sheet was scanned";
  }
}

}  // namespace
}  // namespace oem
