// The waits of a firmware download. Every loop of the download ends by its
// limit, so a device that stays busy or goes away gives a failure, not a hang.
#pragma once

#include <cstdint>

namespace oem {

struct FirmwareTimings {
  // Ready polls before each chunk.
  std::uint32_t ready_pause_ms = 100;
  std::uint32_t ready_limit_ms = 10000;
  // Acceptance polls after a chunk the bridge did not take at once.
  std::uint32_t chunk_pause_ms = 20;
  std::uint32_t chunk_limit_ms = 10000;
  // Acceptance polls after an end block the bridge did not take at once.
  std::uint32_t end_pause_ms = 1;
  std::uint32_t end_limit_ms = 10000;
};

}  // namespace oem
