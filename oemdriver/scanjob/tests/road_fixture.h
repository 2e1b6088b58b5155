// The fixture of whole scans through the library's exports against the
// emulated scanner: a driver initialised on the emulated device, windows of
// the usual shapes, and pages read to their end and compared with the sheets.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulator/scan/synthetic_sheet.h"
#include "oemdriver/command/io_timings.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/driver/scan_parameter_api.h"
#include "oemdriver/reader/read_api.h"
#include "oemdriver/scanjob/scan_job_api.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"
#include "platform/testing/thread_count.h"

namespace oem::testing {

using platform::testing::ThreadCount;
using platform::testing::ThreadCountSettled;

struct Page {
  std::uint32_t lines = 0;
  std::vector<std::uint8_t> bytes;
  bool ok = true;
};

class ScanRoadTest : public BridgeDeviceTest {
 protected:
  void SetUp() override {
    BridgeDeviceTest::SetUp();
    // The driver's state lives as long as the process: a test starts from
    // the library's own timings, not those an earlier test shortened.
    Driver().io_timings = IoTimings{};
    Driver().io_timings.lock_wait_ms = 2000;
    AdjustTimings(Driver().io_timings);
    ASSERT_EQ(api::InitializeDriver(), 1);
    ASSERT_EQ(api::InitializeScanner(), 1);
  }
  void TearDown() override {
    api::EndScanJob();
    api::TerminateDriver();
    BridgeDeviceTest::TearDown();
  }
  // The command layer's waits for this test, before the scanner opens.
  virtual void AdjustTimings(IoTimings&) {}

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
      // A refused read that filled the chunk carries a message, not a failure.
      if (!ok && api::GetEOPStatus() == 0 && request.dwBytes < chunk.size()) {
        page.ok = false;
        break;
      }
      if (api::GetEOPStatus() != 0) break;
    }
    page.lines = static_cast<std::uint32_t>(page.bytes.size() / line);
    return page;
  }

  // The first of `rows` rows of `row` bytes where the page differs from
  // `expected` (or either runs short), or -1.
  static long FirstDifferentRow(const Page& page, const std::vector<std::uint8_t>& expected, std::size_t row,
                                std::uint32_t rows) {
    for (std::uint32_t y = 0; y < rows; ++y) {
      const std::size_t at = std::size_t{y} * row;
      if (at + row > page.bytes.size() || at + row > expected.size() ||
          std::memcmp(page.bytes.data() + at, expected.data() + at, row) != 0) {
        return y;
      }
    }
    return -1;
  }

  // One job of one sheet: each side the window scans (both for method 4)
  // read to its end, and its first `rows` rows equal `expected(side)`.
  template <class Expected>
  void ScanSheetAndCompare(const ScanParameter& w, std::uint32_t rows, Expected expected) {
    Control("paper 1 1");
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    const std::vector<emulator::Side> sides = w.ScanMethod == 4
                                                  ? std::vector{emulator::Side::kFront, emulator::Side::kRear}
                                                  : std::vector{emulator::Side::kFront};
    for (const emulator::Side side : sides) {
      ASSERT_EQ(api::StartScan(), 1);
      const Page page = ReadSide(w);
      EXPECT_TRUE(page.ok);
      EXPECT_GE(page.lines, w.LineNum);
      EXPECT_EQ(FirstDifferentRow(page, expected(side), LineBytes(w), rows), -1)
          << (side == emulator::Side::kFront ? "front" : "rear");
      EXPECT_EQ(api::StopScan(), 1);
    }
    EXPECT_EQ(api::EndScanJob(), 1);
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
  static std::size_t Scans(const std::string& trace) {
    std::size_t scans = 0;
    for (std::size_t at = trace.find(" SCAN "); at != std::string::npos; at = trace.find(" SCAN ", at + 1)) ++scans;
    return scans;
  }
  // The number of the sheet on top of the tray (sheets are numbered on over
  // the device's life).
  std::uint32_t TopSheet() {
    const std::string tray = Control("tray 1");
    const std::size_t at = tray.find("synthetic-");
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(tray.substr(at + 10)));
  }
  // Both sides of the sheet in hand, each whole (its front's page started
  // already when `started`).
  void ReadSheet(const ScanParameter& w, std::uint32_t sheet, bool started = false) {
    for (const emulator::Side side : {emulator::Side::kFront, emulator::Side::kRear}) {
      if (!started || side == emulator::Side::kRear) {
        ASSERT_EQ(api::StartScan(), 1);
      }
      const Page page = ReadSide(w);
      EXPECT_TRUE(page.ok);
      EXPECT_EQ(Differences(page, sheet, side), 0u) << "sheet " << sheet;
      EXPECT_EQ(api::StopScan(), 1);
    }
  }
  // The vertical shift that matches best.
  static int BestShift(const Page& page, const std::vector<std::uint8_t>& face) {
    int best = 0;
    std::size_t fewest = Differences(page, face, 0);
    for (int shift = -200; shift <= 200 && fewest > 0; ++shift) {
      const std::size_t d = Differences(page, face, shift);
      if (d < fewest) {
        fewest = d;
        best = shift;
      }
    }
    return best;
  }
};

}  // namespace oem::testing
