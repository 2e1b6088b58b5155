// The fixture of whole scans through the library's exports against the
// emulated scanner: windows, reading a side, and the emulated sheets' faces
// to compare pages with.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/scan/synthetic_sheet.h"
#include "oemdriver/command/io_timings.h"
#include "oemdriver/model/scan_parameter.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"

namespace oem::testing {

struct Page {
  std::uint32_t lines = 0;
  std::vector<std::uint8_t> bytes;
  bool ok = true;
};

class ScanRoadTest : public BridgeDeviceTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The command layer's waits for this test, before the scanner opens.
  virtual void AdjustTimings(IoTimings&) {}

  // A letter-size window of the feeder (method 1) or both sides (method 4).
  static ScanParameter Window(std::uint8_t mode, std::uint8_t method, std::uint16_t dpi);
  static std::uint32_t LineBytes(const ScanParameter& w) { return (std::uint32_t{w.PixelNum} * w.BitPerPixel + 7) / 8; }

  // One side, read to its end in chunks of 100 lines.
  static Page ReadSide(const ScanParameter& w);

  // The emulated sheet's face at 300 dpi, R,G,B rows.
  static std::vector<std::uint8_t> Face(std::uint32_t sheet, emulator::Side side);
  // Rows of a colour page at 300 dpi that differ from the face when page row
  // y + shift shows face row y.
  static std::size_t Differences(const Page& page, const std::vector<std::uint8_t>& face, int shift = 0);
  static std::size_t Differences(const Page& page, std::uint32_t sheet, emulator::Side side) {
    return Differences(page, Face(sheet, side));
  }
  // The vertical shift that matches best.
  static int BestShift(const Page& page, const std::vector<std::uint8_t>& face);
};

}  // namespace oem::testing
