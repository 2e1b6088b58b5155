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
    EXPECT_EQ(page.lines, w.LineNum) << what;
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

  // One side read to its end, after StartScan; the page's own result.
  struct SideResult {
    bool started = false;
    Page page;
    bool stopped = false;
    StatusPair status;
    MessagePair message;
  };
  SideResult ScanSide(const ScanParameter& w) {
    SideResult r;
    r.started = api::StartScan() == 1;
    r.page = r.started ? ReadSide(w) : Page{0, {}, false};
    r.stopped = api::StopScan() == 1;
    r.status = Driver().Status();
    r.message = Driver().Message();
    return r;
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

constexpr std::uint16_t kContinueOnMultifeed = 1u << 10;
constexpr std::uint32_t kSkewDetection = 1u << 29;
constexpr std::uint32_t kContinueOnSkew = 1u << 27;

// A multifeed or a skew on the second sheet of a two-sided job: the first
// sheet's sides are whole; under continue both sides of the struck sheet are
// whole and the message is reported, under stop its front fails with the
// status; the next job scans both sides of a fresh sheet.
TEST_F(DuplexRoad, MultifeedAndSkewOnTheSecondSheetInStopAndContinueModes) {
  struct Case {
    const char* name;
    const char* fault;
    std::uint16_t ext;
    std::uint32_t ext2;
    StatusPair status;     // the struck front's status; (0, 0): the sheet is whole
    MessagePair message;   // a whole sheet's message
    // StopScan of each side of a whole sheet: a skew is passed on to the
    // rear page, whose StopScan then fails with it as a message.
    bool front_stops = true;
    bool rear_stops = true;
  };
  const Case cases[] = {
      {"multifeed, continue", "multifeed", kContinueOnMultifeed, 0, {}, {187, 3101}},
      {"skew, continue", "skew", 0, kSkewDetection | kContinueOnSkew, {}, {253, 2033}, true, false},
      {"multifeed, stop", "multifeed", 0, 0, {187, 3101}, {}},
      {"skew, stop", "skew", 0, kSkewDetection, {253, 2033}, {}},
  };
  std::uint32_t sheet = 1;  // the emulator numbers its synthetic sheets on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control("clear-faults");
    Control("paper 1 3");
    Driver().ClearStatusAndMessage();
    ScanParameter w = Window(4, 4, 300);
    w.ExtScanParam = c.ext;
    w.ExtScanParam2 = c.ext2;
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    Control(std::string("fault 1 ") + c.fault + " 900 force sheet 2");
    for (const Side side : {Side::kFront, Side::kRear}) {
      const SideResult first = ScanSide(w);
      EXPECT_TRUE(first.started && first.stopped);
      ExpectFace(first.page, sheet, side, w);
    }
    const SideResult front = ScanSide(w);
    if (c.status != StatusPair{}) {
      EXPECT_FALSE(front.page.ok && front.stopped);
      EXPECT_EQ(front.status, c.status);
    } else {
      ExpectFace(front.page, sheet + 1, Side::kFront, w);
      EXPECT_EQ(front.stopped, c.front_stops);
      const SideResult rear = ScanSide(w);
      ExpectFace(rear.page, sheet + 1, Side::kRear, w);
      EXPECT_EQ(rear.stopped, c.rear_stops);
      EXPECT_EQ(rear.status, StatusPair{});
      EXPECT_EQ(rear.message, c.message);
    }
    api::EndScanJob();
    EXPECT_FALSE(Driver().APjobWorking.load()) << "the job is over";

    // The next job scans both sides of a fresh sheet.
    Control("clear-faults");
    Control("paper 1 1");
    sheet += 3;
    Driver().ClearStatusAndMessage();
    ScanBothSides(300, sheet, 1, true);
    ++sheet;
  }
}

}  // namespace
}  // namespace oem
