// Shared pieces of the scan tests: the working window the OEM library sends
// for this model, command blocks of a scan, and the raw lines a face should
// give, worked out pixel by pixel from the device's stated geometry.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/scan/page_source.h"

namespace emulator::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kRawLineBytes = 2592 * 3;
inline constexpr std::uint32_t kBlockBytes = 269 * kRawLineBytes;  // the host's image READ size

// SET WINDOW data: colour 8 bits, XRes 300, YRes `y_dpi`, the whole sensor,
// byte 57 `method` (0x10 duplex, 0x08 rear only), the longest page the host
// asks for (both sides in duplex), 30 background lines.
Bytes scan_window(std::uint16_t y_dpi, std::uint8_t method);
Bytes set_window_cdb();
Bytes scan_cdb();
Bytes release_cdb();
Bytes image_read_cdb(std::uint32_t length = kBlockBytes);

struct ExpectedSide {
  std::uint32_t background, lead, paper, trailing;
  std::uint32_t total() const { return background + lead + paper + trailing; }
};
// With the rear taking part, the rear side's paper comes 135 lines (at 300
// dpi) later and the front side ends with as many more backing lines.
ExpectedSide expected_side(std::uint16_t y_dpi, bool rear_takes_part, bool rear, const PageSource& front);

// Raw line `line` of a face: backing (200) outside the sheet, the sheet from
// sensor pixel 4, the rear mirrored, interleaved or planar RGB.
Bytes expected_line(const ExpectedSide& side, std::uint16_t y_dpi, const PageSource& face, bool rear, bool planar,
                    std::uint32_t line);

}  // namespace emulator::testing
