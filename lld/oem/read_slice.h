// How a Read gathers a slow scanner's lines: the library is asked for a few
// lines at a time, and a Read hands on the whole lines it has once a slice
// of time has passed. So lines reach the caller, and whoever bounds its
// wait by the data arriving, while the sheet is still passing the sensor,
// not once a whole chunk has (at 100 dpi one chunk can be a whole side).
#pragma once

#include <chrono>
#include <cstdint>

namespace lld {

// At one sheet a minute, 32 lines of a 100 dpi side take under 2 s.
inline constexpr std::uint32_t kReadPieceLines = 32;
inline constexpr std::chrono::milliseconds kReadSlice{1000};

}  // namespace lld
