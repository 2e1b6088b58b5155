// The scan tests' window, command blocks and expected raw lines.
#include "emulator/tests/scan_test_support.h"

#include "emulator/core/byte_order.h"
#include "emulator/core/scan_window.h"

namespace emulator::testing {

// Supplies both ends of a scan test: the command bytes that start a scan and the raw lines it
// should give. expected_side lays one side out as background, lead, paper and trailing lines, and
// expected_line turns that layout and the sheet's own pixels into a single line to compare.
Bytes scan_window(std::uint16_t y_dpi, std::uint8_t method) {
  Bytes data(kWindowDataSize, 0);
  put_be16(data, 6, kWindowDescriptorSize);
  std::span<std::uint8_t> d(data.data() + kWindowHeaderSize, kWindowDescriptorSize);
  put_be16(d, 2, 300);
  put_be16(d, 4, y_dpi);
  put_be32(d, 14, kSensorPixels * 4);
  put_be32(d, 18, 14 * 1200);
  d[25] = 5;
  d[26] = 8;
  d[42] = 0xA0;
  // Only the low 16 bits fit here and the next byte goes to d[59]; the line count below is split
  // the same way.
  put_be16(d, 45, kRawLineBytes & 0xFFFF);
  d[59] = static_cast<std::uint8_t>(kRawLineBytes >> 16);
  const std::uint32_t lines = 4200u * y_dpi / 300 * (method & 0x10 ? 2 : 1);
  put_be16(d, 47, lines & 0xFFFF);
  d[60] = static_cast<std::uint8_t>(lines >> 16);
  d[57] = method;
  d[61] = 30;
  return data;
}

Bytes set_window_cdb() { return {0x24, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(kWindowDataSize), 0}; }
Bytes scan_cdb() { return {0x1B, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}; }
Bytes release_cdb() { return {0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
Bytes image_read_cdb(std::uint32_t length) {
  Bytes cdb{0x28, 0, 0, 0, 0x0A, 0x0D, 0, 0, 0, 0};
  put_be24(cdb, 6, length);
  return cdb;
}

// Lead moves between the ends, so both sides total the same: at 600 dpi duplex the front has 0
// lead and 286 trailing lines, the rear 270 and 16.
ExpectedSide expected_side(std::uint16_t y_dpi, bool rear_takes_part, bool rear, const PageSource& front) {
  const std::uint32_t yr = y_dpi / 300;
  const std::uint32_t lead = rear_takes_part ? 135 * yr : 0;
  return {30 * yr, rear ? lead : 0, front.height() * y_dpi / front.dpi(), 8 * yr + (rear ? 0 : lead)};
}

Bytes expected_line(const ExpectedSide& side, std::uint16_t y_dpi, const PageSource& face, bool rear, bool planar,
                    std::uint32_t line) {
  Bytes rgb(kRawLineBytes, 200);
  const std::uint32_t top = side.background + side.lead;
  if (line >= top && line < top + side.paper) {
    const std::uint32_t y = (line - top) * face.dpi() / y_dpi;
    Bytes row(face.width() * 3, 250);
    // Paper length comes from the front, so a shorter rear face keeps the 250 fill here.
    if (y < face.height()) face.row(y, row);
    const std::uint32_t width300 = face.width() * 300 / face.dpi();
    for (std::uint32_t s = 4; s < 2592 && s < 4 + width300; ++s) {
      // At width 1000 the rear's sensor pixel 4 takes column 999 and pixel 1003 takes column 0.
      const std::uint32_t k = rear ? width300 - 1 - (s - 4) : s - 4;
      const std::uint32_t x = k * face.dpi() / 300;
      for (int c = 0; c < 3; ++c) rgb[s * 3 + c] = row[x * 3 + c];
    }
  }
  if (!planar) return rgb;
  Bytes out(kRawLineBytes);
  for (std::uint32_t i = 0; i < 2592; ++i) {
    for (std::uint32_t c = 0; c < 3; ++c) out[c * 2592 + i] = rgb[i * 3 + c];
  }
  return out;
}

}  // namespace emulator::testing
