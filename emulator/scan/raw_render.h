// Raw lines of one face as the scanner delivers them for a window: backing
// lines, the front-to-rear lead, the sheet, trailing backing; each line in
// the window's format (colour interleaved or planar, gray, line art).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "emulator/core/scan_window.h"
#include "emulator/scan/page_source.h"

namespace emulator {

// What the sensor sees with no paper in front of it; darker than paper white,
// so the host can tell trailing backing from the sheet.
inline constexpr std::uint8_t kBackingLevel = 200;
// The backing strip the device keeps for a background read (READ 0x9B):
// each line a little darker than the one before, the rear strip darker than
// the front, so the host's placement of lines and sides shows.
inline constexpr std::uint8_t background_strip_level(std::uint32_t side, std::uint32_t line) {
  return static_cast<std::uint8_t>(kBackingLevel - 20 * (side % 2) - 2 * (line % 10));
}
// The sheet's left edge rests at this sensor pixel (300 dpi): the host's
// 4/300 in left margin.
inline constexpr std::uint32_t kPaperLeftPixel = 4;
// Distance between the front and rear sensors, in lines at 300 dpi: the
// front sensor meets the sheet first, the rear one this much later.
inline constexpr std::uint32_t kRearLeadLines = 135;
inline constexpr std::uint32_t kTrailingLines = 8;

// Raw lines of one side of one sheet, in order.
struct SideLayout {
  std::uint32_t background = 0;  // descriptor byte 61 × YRes/300
  std::uint32_t lead = 0;        // rear side: (YRes ÷ 300) × 135 when the rear takes part
  std::uint32_t paper = 0;       // sheet length at YRes
  std::uint32_t trailing = 0;    // 8 × YRes/300; the front adds the rear's lead
  std::uint32_t total() const { return background + lead + paper + trailing; }
};

// Both sides of a sheet are equally long: the rear starts its paper later
// by the lead and the front ends with as many more backing lines.
SideLayout side_layout(const ScanGeometry& window, const PageSource& front, bool rear);

// Bytes of one raw line of the window.
std::uint32_t raw_line_bytes(const ScanGeometry& window);

class SideRenderer {
 public:
  // `rear` mirrors the face left-right: the rear sensor sees the back of the
  // sheet from the other side. Both faces come leading edge first, so there
  // is no vertical flip. `planar` sends each colour line as R..., G..., B....
  SideRenderer(const ScanGeometry& window, std::shared_ptr<const PageSource> face, const SideLayout& layout, bool rear,
               bool planar);

  // Writes raw line `line` (of the layout) into `out` (raw_line_bytes()).
  void render(std::uint32_t line, std::span<std::uint8_t> out);

 private:
  ScanGeometry window_;
  std::shared_ptr<const PageSource> face_;
  SideLayout layout_;
  bool planar_;
  // Window pixels in runs: backing, face columns one after another (either
  // way), or a single pixel; a line is put together run by run.
  struct Run {
    std::uint32_t first = 0, count = 0;  // window pixels
    std::int32_t column = -1;            // face column of the first pixel, -1 = backing
    std::int32_t step = 0;               // +1 or -1 along the face
  };
  void map_row(bool paper, std::uint8_t* rgb) const;

  std::vector<std::int32_t> column_map_;  // window pixel -> face column, -1 = backing
  std::vector<Run> runs_;
  std::vector<std::uint8_t> face_row_;
  std::vector<std::uint8_t> rgb_;  // one window line, RGB
};

}  // namespace emulator
