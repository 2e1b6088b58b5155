// What AdjustScanParameter derives besides the working window: line and
// length totals, the scaling flag and the cuts that take the requested area
// out of what the device scans.
#pragma once

#include <array>
#include <cstdint>

namespace oem {

struct SideCut {
  std::uint32_t Left = 0, Right = 0, Top = 0, Tail = 0;
  bool Any() const { return Left != 0 || Right != 0 || Top != 0 || Tail != 0; }
  bool operator==(const SideCut&) const = default;
};

struct ScanGeometry {
  std::uint32_t TotalLines = 0;
  std::uint32_t TotalLength = 0;  // 1/300 inch
  std::uint8_t ScalingNeeded = 0;
  std::uint32_t ExtraLines = 0;  // added for line alignment
  SideCut Front, Rear;
  std::uint32_t TopOffset = 0;  // lines
  // Lines the device reads past a sheet's trailing edge: each side's cut
  // holds this many back, and those still held when the page ends go.
  std::uint32_t TrailingLines = 0;
};

}  // namespace oem
