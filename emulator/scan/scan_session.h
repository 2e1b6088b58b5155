// One sheet on its way through the scanner, from SCAN to RELEASE UNIT: which
// side the next image read gets, how far each side has been read, where the
// page ends and which paper-path condition strikes on the way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "emulator/core/scan_window.h"
#include "emulator/core/sense.h"
#include "emulator/scan/feeder.h"
#include "emulator/scan/raw_render.h"
#include "emulator/scan/scan_pace.h"
#include "emulator/scan/synthetic_sheet.h"

namespace emulator {

// Conditions a sheet can meet in the paper path, at a raw line of its first
// side (the front, or the rear in rear-only scans).
enum class PathFault : std::uint8_t { kJam, kMultifeed, kSkew, kCoverOpen };
const char* path_fault_name(PathFault fault);

struct SheetFault {
  PathFault kind = PathFault::kJam;
  std::uint32_t line = 0;
  // Multifeed and skew strike only when the window turned their detection on,
  // unless forced (a sensor that reports whatever the host asked for).
  bool force = false;
  // Which sheet it strikes: 1 the next one picked, 2 the one after, ...
  std::uint32_t sheet = 1;
};

// How the end of a page reaches the host. Info: the front read after the last
// line answers with an information record of status 3 and no data, ending
// both sides together. Sense: the last partial block comes with end-of-page
// sense carrying its byte count; in duplex the rear's last block is then left
// unread by the host, so it is only a fault to inject. Mark: as sense, and in
// a continuous simplex scan the block goes on with the next sheet's lines
// after the page end (the device marks the end inside a full block).
enum class EndOfPageStyle : std::uint8_t { kInfo, kSense, kMark };

struct ImageRead {
  std::vector<std::uint8_t> data;  // whole raw lines
  std::uint32_t line_bytes = 0;
  bool end_of_page = false;        // info style: no data, status 3
  std::optional<Sense> sense;      // CHECK CONDITION, after `data` if any
  std::optional<PathFault> struck; // the condition that fired, for the device's own state
  std::optional<ScanPace::Clock::time_point> ready_at;  // a paced device: not before then
};

class ScanSession {
 public:
  ScanSession(const ScanGeometry& window, Sheet sheet, bool planar, std::vector<SheetFault> faults,
              EndOfPageStyle style);

  // One image READ(10) asking for `requested` bytes.
  ImageRead read(std::uint32_t requested);

  Side next_side() const { return next_; }
  std::uint32_t lines_read(Side side) const { return line_[static_cast<int>(side)]; }
  // Raw lines one side delivers before the page ends.
  std::uint32_t side_lines() const;
  const SideLayout& layout() const { return layout_; }
  const Sheet& sheet() const { return sheet_; }
  // Lines ready at a real scanner's pace from the next read on.
  void set_pace(std::uint32_t pages_per_minute) {
    pace_ = ScanPace(pages_per_minute, std::max(line_[0], line_[1]));
  }
  // The sheet is picked now and moves at a real scanner's pace from here.
  void start_moving(std::uint32_t pages_per_minute) { pace_ = ScanPace(pages_per_minute, 0, ScanPace::Clock::now()); }
  // The page has been read to its end (or stopped in the path).
  bool page_done() const { return ended_; }

 private:
  Side first_side() const { return window_.rear_only ? Side::kRear : Side::kFront; }
  std::optional<ImageRead> strike(std::uint32_t from, std::uint32_t lines, std::vector<std::uint8_t>& block);

  ScanGeometry window_;
  Sheet sheet_;
  SideLayout layout_;
  std::vector<SheetFault> faults_;
  EndOfPageStyle style_;
  SideRenderer front_, rear_;
  // One line as the renderer writes it, before it joins the block.
  std::vector<std::uint8_t> row_;
  std::uint32_t line_[2] = {0, 0};
  Side next_ = Side::kFront;
  bool ended_ = false;
  ScanPace pace_;
};

}  // namespace emulator
