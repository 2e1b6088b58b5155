// Scans through the library's exports against the emulated scanner: pages
// compared pixel by pixel with the emulated sheets, faults during a scan, and
// the next job after them.
#include "oemdriver/scanjob/tests/road_fixture.h"

namespace oem {
namespace {

using ScanRoad = testing::ScanRoadTest;
using testing::Page;

// Differences compares each page with the emulator's own face of that sheet, so the loop's sheet
// number must follow the order in which the emulator feeds its sheets.
TEST_F(ScanRoad, SimplexColourPagesMatchTheSheetsPixelForPixel) {
  Control("paper 1 2");
  const ScanParameter w = Window(4, 1, 300);
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScanJob(), 1);
  for (std::uint32_t sheet = 1; sheet <= 2; ++sheet) {
    ASSERT_EQ(api::StartScan(), 1) << "sheet " << sheet;
    const Page page = ReadSide(w);
    EXPECT_TRUE(page.ok);
    // Eleven inches at 300 dpi make 3300 lines; the page may hold more, so this is a lower bound.
    EXPECT_GE(page.lines, 3300u);
    EXPECT_EQ(Differences(page, sheet, emulator::Side::kFront), 0u) << "sheet " << sheet;
    EXPECT_EQ(api::StopScan(), 1);
  }
  // Starting from 0xFF makes the check on bit 0 fail if the call succeeds without writing the
  // status.
  std::uint8_t adf = 0xFF;
  EXPECT_EQ(api::GetADFStatus(&adf), 1);
  EXPECT_EQ(adf & 1, 0);
}

TEST_F(ScanRoad, EveryModeAndResolutionDeliversWholePages) {
  struct Case {
    std::uint8_t mode;
    std::uint16_t dpi;
  };
  const Case cases[] = {{2, 100}, {2, 600}, {0, 200}, {4, 100}};
  for (const Case& c : cases) {
    // One sheet is loaded per case, so each case has to use up its sheet and end its page before
    // the next sets a new window.
    Control("paper 1 1");
    const ScanParameter w = Window(c.mode, 1, c.dpi);
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    ASSERT_EQ(api::StartScan(), 1);
    const Page page = ReadSide(w);
    EXPECT_TRUE(page.ok);
    EXPECT_GE(page.lines, w.LineNum) << "mode " << int(c.mode) << " at " << c.dpi;
    // The surplus over the window may be at most a hundredth of an inch: 1 line at 100 dpi, 2 at
    // 200, 6 at 600.
    EXPECT_LE(page.lines, w.LineNum + c.dpi / 100u) << "mode " << int(c.mode) << " at " << c.dpi;
    EXPECT_EQ(api::StopScan(), 1);
  }
}

TEST_F(ScanRoad, AnEmptyFeederFailsTheFirstPageAndLeavesNothingRunning) {
  Control("tray 1 clear");
  const ScanParameter w = Window(2, 1, 100);
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScanJob(), 1);
  // The job itself starts with an empty feeder; the lack of paper shows only when the first page
  // is asked for.
  EXPECT_EQ(api::StartScan(), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{105, 2015}));
  EXPECT_FALSE(Driver().APjobWorking.load());
  Control("paper 1 1");
  Driver().ClearStatusAndMessage();
  // No new StartScanJob is made here: StartScan alone has to bring up a job, with the window set
  // before the failure.
  ASSERT_EQ(api::StartScan(), 1) << "the next job works";
  EXPECT_TRUE(ReadSide(w).ok);
  EXPECT_EQ(api::StopScan(), 1);
}

TEST_F(ScanRoad, AJamMidPageFailsThePageAndTheNextJobWorks) {
  Control("paper 1 2");
  Control("fault 1 jam 600");
  const ScanParameter w = Window(2, 1, 100);
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScanJob(), 1);
  // The page has to start properly, so that the jam is met by the reads in ReadSide and not by
  // StartScan.
  ASSERT_EQ(api::StartScan(), 1);
  const Page jammed = ReadSide(w);
  EXPECT_FALSE(jammed.ok);
  EXPECT_EQ(Driver().Status().status, 103);
  EXPECT_EQ(api::StopScan(), 0);
  EXPECT_FALSE(Driver().APjobWorking.load()) << "nothing left running";

  // Clearing the jam opens the cover; the next job scans.
  Control("cover 1 open");
  Control("cover 1 closed");
  Control("paper 1 1");
  // After a jam the driver and the scanner are initialised again and the window is set anew before
  // StartScan.
  ASSERT_EQ(api::InitializeDriver(), 1);
  ASSERT_EQ(api::InitializeScanner(), 1);
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScan(), 1);
  EXPECT_TRUE(ReadSide(w).ok);
  EXPECT_EQ(api::StopScan(), 1);
}

}  // namespace
}  // namespace oem
