// Where the device object stands in the current scan job: the counters and
// flags that the read path advances and the block metadata reports.
#pragma once

#include <cstdint>

namespace lld {

struct ScanJobState {
  std::uint32_t dwImageNumber = 1;
  std::uint32_t dwPageNumber = 1;
  bool bFeederReady = false;
  std::uint32_t dwFeederReadyPages = 0;
  bool bRearSide = false;
  std::uint32_t dwFrontLines = 0;
  std::uint32_t dwRearLines = 0;
  bool bTrimActive = false;
  // The side that just ended was cut at the window's end: its sheet went on.
  bool bSideFilledFrame = false;
  // Content length of each side found by FindLastContentLine.
  std::uint32_t dwFrontContentLines = 0;
  std::uint32_t dwRearContentLines = 0;
  // Mean level of the captured background of each side.
  std::uint8_t byFrontBackgroundLevel = 0;
  std::uint8_t byRearBackgroundLevel = 0;
};

}  // namespace lld
