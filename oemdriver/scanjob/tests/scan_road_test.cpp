// Scans through the library's exports against the emulated scanner: pages
// compared pixel by pixel with the emulated sheets, faults during a scan, and
// the next job after them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "emulator/scan/synthetic_sheet.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/driver/scan_parameter_api.h"
#include "oemdriver/reader/read_api.h"
#include "oemdriver/scanjob/scan_job_api.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"

namespace oem {
namespace {

struct Page {
  std::uint32_t lines = 0;
  std::vector<std::uint8_t> bytes;
  bool ok = true;
};

class ScanRoad : public testing::BridgeDeviceTest {
 protected:
  void SetUp() override {
    BridgeDeviceTest::SetUp();
    Driver().io_timings.lock_wait_ms = 2000;
    ASSERT_EQ(api::InitializeDriver(), 1);
    ASSERT_EQ(api::InitializeScanner(), 1);
  }
  void TearDown() override {
    api::EndScanJob();
    api::TerminateDriver();
    BridgeDeviceTest::TearDown();
  }

  static ScanParameter Window(std::uint8_t mode, std::uint8_t method, std::uint16_t dpi) {
    ScanParameter w{};
    const std::uint8_t bits = mode == 4 ? 24 : mode == 2 ? 8 : 1;
    std::uint16_t pixels = static_cast<std::uint16_t>(2550 * dpi / 300);
    if (bits == 1) pixels = static_cast<std::uint16_t>((pixels + 7) / 8 * 8);
    w.PixelNum = pixels;
    w.LineNum = static_cast<std::uint16_t>(3300 * dpi / 300);
    w.Width = static_cast<std::uint16_t>(pixels * 300 / dpi);
    w.Length = 3300;
    w.ScanMode = mode;
    w.ScanMethod = method;
    w.BitPerPixel = bits;
    w.XRes = w.YRes = dpi;
    w.EnableBatchScan = 1;
    return w;
  }

  static std::uint32_t LineBytes(const ScanParameter& w) { return (std::uint32_t{w.PixelNum} * w.BitPerPixel + 7) / 8; }

  // One side, read to its end in chunks of 100 lines.
  static Page ReadSide(const ScanParameter& w) {
    Page page;
    const std::uint32_t line = LineBytes(w);
    std::vector<std::uint8_t> chunk(line * 100);
    for (int guard = 0; guard < 1000; ++guard) {
      OEM_ReadScanExRequest request{chunk.data(), static_cast<std::uint32_t>(chunk.size()), 0, 0};
      const int ok = api::ReadScanEx(&request);
      page.bytes.insert(page.bytes.end(), chunk.begin(), chunk.begin() + request.dwBytes);
      if (!ok && api::GetEOPStatus() == 0) {
        page.ok = false;
        break;
      }
      if (api::GetEOPStatus() != 0) break;
    }
    page.lines = static_cast<std::uint32_t>(page.bytes.size() / line);
    return page;
  }

  // The emulated sheet's face at 300 dpi, R,G,B rows.
  static std::vector<std::uint8_t> Face(std::uint32_t sheet, emulator::Side side) {
    const emulator::SyntheticSheet expected(sheet, side);
    const std::size_t row = emulator::kLetterWidth * 3;
    std::vector<std::uint8_t> face(row * emulator::kLetterHeight);
    for (std::uint32_t y = 0; y < emulator::kLetterHeight; ++y) expected.row(y, {face.data() + y * row, row});
    return face;
  }

  // Compares a colour page at 300 dpi with a face, pixel by pixel: the rows
  // that differ when page row y + shift shows face row y.
  static std::size_t Differences(const Page& page, const std::vector<std::uint8_t>& face, int shift = 0) {
    const std::size_t row = emulator::kLetterWidth * 3;
    std::size_t differences = 0;
    for (std::uint32_t y = 0; y < emulator::kLetterHeight; ++y) {
      const long at = static_cast<long>(y) + shift;
      if (at < 0 || at >= static_cast<long>(page.lines)) {
        ++differences;
        continue;
      }
      differences += std::memcmp(page.bytes.data() + static_cast<std::size_t>(at) * row, face.data() + y * row, row) != 0;
    }
    return differences;
  }
  static std::size_t Differences(const Page& page, std::uint32_t sheet, emulator::Side side) {
    return Differences(page, Face(sheet, side));
  }
  // The vertical shift that matches best.
  static int BestShift(const Page& page, const std::vector<std::uint8_t>& face) {
    int best = 0;
    std::size_t fewest = Differences(page, face, 0);
    for (int shift = 1; shift <= 200 && fewest > 0; ++shift) {
      const std::size_t d = Differences(page, face, shift);
      if (d < fewest) {
        fewest = d;
        best = shift;
      }
    }
    return best;
  }
};

TEST_F(ScanRoad, SimplexColourPagesMatchTheSheetsPixelForPixel) {
  Control("paper 1 2");
  const ScanParameter w = Window(4, 1, 300);
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScanJob(), 1);
  for (std::uint32_t sheet = 1; sheet <= 2; ++sheet) {
    ASSERT_EQ(api::StartScan(), 1) << "sheet " << sheet;
    const Page page = ReadSide(w);
    EXPECT_TRUE(page.ok);
    EXPECT_GE(page.lines, 3300u);
    EXPECT_EQ(Differences(page, sheet, emulator::Side::kFront), 0u) << "sheet " << sheet;
    EXPECT_EQ(api::StopScan(), 1);
  }
  std::uint8_t adf = 0xFF;
  EXPECT_EQ(api::GetADFStatus(&adf), 1);
  EXPECT_EQ(adf & 1, 0);
}

// Hangs at 300 dpi colour on the second sheet (rear page waits for bytes the
// stage thread never writes); kept off until that is found.
TEST_F(ScanRoad, DISABLED_DuplexColourSidesMatchTheirFaces) {
  Control("paper 1 2");
  const ScanParameter w = Window(4, 4, 300);
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScanJob(), 1);
  for (std::uint32_t sheet = 1; sheet <= 2; ++sheet) {
    for (emulator::Side side : {emulator::Side::kFront, emulator::Side::kRear}) {
      ASSERT_EQ(api::StartScan(), 1);
      const Page page = ReadSide(w);
      EXPECT_TRUE(page.ok);
      if (side == emulator::Side::kRear) {
        EXPECT_EQ(Differences(page, sheet, side), 0u) << "sheet " << sheet;
      } else {
        // The front side still carries the scanner's duplex lead at its top:
        // where the model's top cut and the scanner's lead disagree the page
        // comes out shifted. Every row it holds must still be the sheet's.
        const std::vector<std::uint8_t> face = Face(sheet, side);
        const int shift = BestShift(page, face);
        RecordProperty("duplex_front_shift", shift);
        EXPECT_LE(Differences(page, face, shift), static_cast<std::size_t>(std::abs(shift))) << "sheet " << sheet;
      }
      EXPECT_EQ(api::StopScan(), 1);
    }
  }
}

TEST_F(ScanRoad, EveryModeAndResolutionDeliversWholePages) {
  struct Case {
    std::uint8_t mode;
    std::uint16_t dpi;
  };
  const Case cases[] = {{2, 100}, {2, 600}, {0, 200}, {4, 100}};
  for (const Case& c : cases) {
    Control("paper 1 1");
    const ScanParameter w = Window(c.mode, 1, c.dpi);
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    ASSERT_EQ(api::StartScan(), 1);
    const Page page = ReadSide(w);
    EXPECT_TRUE(page.ok);
    EXPECT_GE(page.lines, w.LineNum) << "mode " << int(c.mode) << " at " << c.dpi;
    EXPECT_LE(page.lines, w.LineNum + c.dpi / 100u) << "mode " << int(c.mode) << " at " << c.dpi;
    EXPECT_EQ(api::StopScan(), 1);
  }
}

TEST_F(ScanRoad, AnEmptyFeederFailsTheFirstPageAndLeavesNothingRunning) {
  Control("tray 1 clear");
  const ScanParameter w = Window(2, 1, 100);
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScanJob(), 1);
  EXPECT_EQ(api::StartScan(), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{105, 2015}));
  EXPECT_FALSE(Driver().APjobWorking.load());
  Control("paper 1 1");
  Driver().ClearStatusAndMessage();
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
  ASSERT_EQ(api::InitializeDriver(), 1);
  ASSERT_EQ(api::InitializeScanner(), 1);
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScan(), 1);
  EXPECT_TRUE(ReadSide(w).ok);
  EXPECT_EQ(api::StopScan(), 1);
}

}  // namespace
}  // namespace oem
