// Job set-up steps the shipped model leaves out, run by the IO thread against
// the emulated scanner with a model that takes them: the background strips
// read from the scanner apart from any scan, and shading calibration.
#include <algorithm>
#include <functional>
#include <string>

#include "oemdriver/background/background_api.h"
#include "oemdriver/general/locked_io.h"
#include "oemdriver/scanjob/tests/road_fixture.h"
#include "oemdriver/scanjob/tests/test_model.h"

namespace oem {
namespace {

constexpr std::uint8_t kFeatureNoCalibration = 43;
constexpr std::uint8_t kFeatureModelBuilds = 63;

class ScanSetupRoad : public testing::ScanRoadTest {
 protected:
  // One sheet, one or both sides read whole; or, with `pages` false, the
  // job ended once its first page has started.
  void ScanOneSheet(const ScanParameter& w, const std::function<void()>& during_first_page = {}, bool pages = true) {
    Control("paper 1 1");
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    for (int side = 0; side < (w.ScanMethod == 4 ? 2 : 1); ++side) {
      ASSERT_EQ(api::StartScan(), 1);
      if (side == 0 && during_first_page) during_first_page();
      if (!pages) break;
      const testing::Page page = ReadSide(w);
      EXPECT_TRUE(page.ok);
      EXPECT_GE(page.lines, w.LineNum);
      EXPECT_EQ(api::StopScan(), 1);
    }
    // A job ended mid-page reports the page it cut off.
    const int ended = api::EndScanJob();
    EXPECT_TRUE(!pages || ended == 1);
    EXPECT_EQ(State("reserved"), "0") << "the unit is given back";
  }
};

TEST_F(ScanSetupRoad, TheBackgroundReadFromTheScannerIsTheJobsRaster) {
  const std::vector<std::uint8_t> features = testing::ShippedFeaturesAnd({}, {kFeatureModelBuilds});
  testing::UseTestModel(features);
  // This model's plain image reads take the page end from the sense data.
  // Two-sided pages of that form are left out (the rear stream's end comes
  // differently there); their job ends once the raster is checked.
  Control("fault 1 eop-sense");
  for (const std::uint8_t method : {std::uint8_t{1}, std::uint8_t{4}}) {
    SCOPED_TRACE(::testing::Message() << "method " << int(method));
    ScanParameter w = Window(4, method, 300);
    w.byBackgroundLines = 4;
    const std::size_t strip = std::size_t{w.byBackgroundLines} * LineBytes(w);
    const std::uint32_t sides = method == 4 ? 2 : 1;
    Control("trace 1 clear");
    ScanOneSheet(w, [&] {
      std::vector<std::uint8_t> raster(sides * strip + 16, 0x5A);
      ASSERT_EQ(api::GetBackgroundRaster(raster.data(), static_cast<std::uint32_t>(raster.size())), 1);
      // Each strip holds the head of its side's read, as the scanner sent it
      // in the lines of its own window: the front first, the rear (the
      // second read) behind it.
      const std::uint32_t device_line = std::stoul(State("window_bytes_per_line"));
      for (std::size_t i = 0; i < sides * strip; ++i) {
        ASSERT_EQ(raster[i], emulator::background_strip_level(i / strip, (i % strip) / device_line)) << "byte " << i;
      }
      EXPECT_EQ(raster[sides * strip], 0x5A) << "nothing past the strips";
    }, method == 1);
    // One read a side: a one-sided scan has no rear strip to ask for.
    const std::string trace = Control("trace 1");
    std::size_t reads = 0;
    for (std::size_t at = trace.find("type=0x9B"); at != std::string::npos; at = trace.find("type=0x9B", at + 1)) ++reads;
    EXPECT_EQ(reads, sides);
  }
  // A failed read (the front strip's) leaves a zeroed raster, and the sheet
  // still scans.
  for (const std::uint8_t method : {std::uint8_t{1}, std::uint8_t{4}}) {
    SCOPED_TRACE(::testing::Message() << "failed read, method " << int(method));
    Control("sense 1 read.0x9B 4 0x4400 0 1");
    ScanParameter w = Window(4, method, 300);
    w.byBackgroundLines = 2;  // another window, so the raster is built anew
    ScanOneSheet(w, [&] {
      std::vector<std::uint8_t> raster((method == 4 ? 2 : 1) * std::size_t{2} * LineBytes(w), 0x5A);
      ASSERT_EQ(api::GetBackgroundRaster(raster.data(), static_cast<std::uint32_t>(raster.size())), 1);
      EXPECT_EQ(std::count(raster.begin(), raster.end(), 0), static_cast<std::ptrdiff_t>(raster.size()));
    }, method == 1);
  }
}

TEST_F(ScanSetupRoad, CalibrationSendsTheGainsOfTheScannersWhiteLines) {
  const std::vector<std::uint8_t> features = testing::ShippedFeaturesAnd({}, {kFeatureNoCalibration});
  testing::UseTestModel(features);
  Control("profile 1 shading on");
  Control("trace 1 clear");
  ScanOneSheet(Window(4, 1, 300));
  // Each column's white level v against its channel's target t: the gain
  // t / v in units of 0x4000, kept within 0x4000..0xFFFF.
  const std::uint32_t width = emulator::kSensorPixels;
  for (std::uint16_t plane = 0; plane < 3; ++plane) {
    std::vector<std::uint8_t> sent(2 * width);
    ASSERT_TRUE(LockedRead(*Driver().current_io, sent.data(), 2 * width, 0x82, plane));
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t level = emulator::shading_column_level(3 * x + plane);
      const std::uint32_t gain = std::clamp<std::uint32_t>(emulator::kShadingTargets[plane] * 0x4000u / level, 0x4000, 0xFFFF);
      ASSERT_EQ(sent[2 * x] | sent[2 * x + 1] << 8, gain) << "plane " << plane << " column " << x;
    }
  }
  const std::string trace = Control("trace 1");
  EXPECT_NE(trace.find("READ(10) type=0x62 q=0x0A0D len=" + std::to_string(6 * width)), std::string::npos) << trace;
  EXPECT_LT(trace.find("type=0x82 q=0x0002"), trace.find(" SCAN ")) << "gains before the sheet";
}

}  // namespace
}  // namespace oem
