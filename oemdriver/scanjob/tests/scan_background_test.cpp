// A model that scans its background apart: one scan of the backing before
// the first sheet, no sheet used for it, and the raster kept for the next
// job with the same window.
#include <algorithm>
#include <sstream>

#include "oemdriver/background/background_api.h"
#include "oemdriver/scanjob/tests/road_fixture.h"
#include "oemdriver/scanjob/tests/test_model.h"

namespace oem {
namespace {

constexpr std::uint8_t kFeatureScanBackground = 14;

class ScanBackground : public testing::ScanRoadTest {
 protected:
  void SetUp() override {
    ScanRoadTest::SetUp();
    testing::UseTestModel(features_);
  }
  // SCAN commands the device saw since the trace was cleared.
  std::size_t Scans() {
    std::istringstream trace(Control("trace 1"));
    std::size_t scans = 0;
    for (std::string line; std::getline(trace, line);) scans += line.find(" SCAN ") != std::string::npos;
    return scans;
  }
  // During the job's first page: both strips of a two-sided window.
  static void ExpectBackingRaster(std::uint32_t line_bytes, std::uint32_t strips) {
    const std::size_t strip = std::size_t{4} * line_bytes;
    std::vector<std::uint8_t> raster(strips * strip + 16, 0x5A);
    ASSERT_EQ(api::GetBackgroundRaster(raster.data(), static_cast<std::uint32_t>(raster.size())), 1);
    for (std::size_t i = 0; i < strips * strip; ++i) ASSERT_EQ(raster[i], emulator::kBackingLevel) << "byte " << i;
    EXPECT_EQ(raster[strips * strip], 0x5A) << "nothing past the strips";
  }
  std::vector<std::uint8_t> features_ = testing::ShippedFeaturesAnd({kFeatureScanBackground});
};

TEST_F(ScanBackground, TheBackingIsScannedOnceAndEverySheetIsStillAPage) {
  struct Case {
    std::uint8_t method;
    std::uint16_t dpi;
    std::uint32_t strips;
  };
  for (const Case c : {Case{1, 100, 1}, Case{4, 200, 2}}) {
    SCOPED_TRACE(::testing::Message() << "method " << int(c.method) << " at " << c.dpi);
    ScanParameter w = Window(4, c.method, c.dpi);
    w.byBackgroundLines = 4;
    const std::uint32_t sides = c.method == 4 ? 2 : 1;
    for (int job = 0; job < 2; ++job) {
      Control("paper 1 1");
      Control("trace 1 clear");
      ASSERT_EQ(api::SetScanParameter(&w), 1);
      ASSERT_EQ(api::StartScanJob(), 1);
      for (std::uint32_t side = 0; side < sides; ++side) {
        ASSERT_EQ(api::StartScan(), 1);
        if (side == 0) ExpectBackingRaster(LineBytes(w), c.strips);
        const testing::Page page = ReadSide(w);
        EXPECT_TRUE(page.ok);
        EXPECT_GE(page.lines, w.LineNum) << "the sheet was not spent on the background";
        EXPECT_EQ(api::StopScan(), 1);
      }
      // The first job scans the backing and the sheet; the second keeps the raster.
      EXPECT_EQ(Scans(), job == 0 ? 2u : 1u) << "job " << job;
      api::EndScanJob();
    }
  }
}

TEST_F(ScanBackground, AFailedBackgroundScanLeavesAZeroRasterAndTheSheetScans) {
  // The background's commands are the device's first of their kind.
  for (const char* fault : {"sense 1 0x1B 4 0x4400 0 1", "sense 1 read.0x00 4 0x4400 0 1"}) {
    SCOPED_TRACE(fault);
    Control("paper 1 1");
    Control(fault);
    ScanParameter w = Window(2, 1, 100);
    w.byBackgroundLines = 4;
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    ASSERT_EQ(api::StartScan(), 1);
    std::vector<std::uint8_t> raster(std::size_t{4} * LineBytes(w), 0x5A);
    ASSERT_EQ(api::GetBackgroundRaster(raster.data(), static_cast<std::uint32_t>(raster.size())), 1);
    EXPECT_EQ(std::count(raster.begin(), raster.end(), 0), static_cast<std::ptrdiff_t>(raster.size()));
    const testing::Page page = ReadSide(w);
    EXPECT_TRUE(page.ok);
    EXPECT_GE(page.lines, w.LineNum);
    EXPECT_EQ(api::StopScan(), 1);
    api::EndScanJob();
    EXPECT_EQ(State("reserved"), "0") << "the unit is given back";
  }
}

// A client that fetches the raster before a job's first page (the fetch
// starts the job) gets both strips in every job of a run, also after a
// job that ended on a rear page.
TEST_F(ScanBackground, EveryDuplexJobFetchedBeforeItsFirstPageGivesBothStrips) {
  ScanParameter w = Window(4, 4, 200);
  w.byBackgroundLines = 4;
  for (int job = 0; job < 3; ++job) {
    SCOPED_TRACE(::testing::Message() << "job " << job);
    Control("paper 1 1");
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    ExpectBackingRaster(LineBytes(w), 2);
    for (int side = 0; side < 2; ++side) {
      ASSERT_EQ(api::StartScan(), 1);
      EXPECT_TRUE(ReadSide(w).ok);
      EXPECT_EQ(api::StopScan(), 1);
    }
    api::EndScanJob();
  }
}

}  // namespace
}  // namespace oem
