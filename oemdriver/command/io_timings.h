// The waits and time-outs of the command layer, kept together so that tests
// can run them short.
#pragma once

#include <cstdint>

namespace oem {

struct IoTimings {
  // Longest wait for a device's lock event.
  std::uint32_t lock_wait_ms = 10000;
  // Device time-out during an image exchange, and the one set after it.
  std::uint32_t image_time_out = 30;
  std::uint32_t normal_time_out = 15;
  // Device time-out of the one probe that asks a device again which let a
  // call run into its time-out less than a time-out ago: a device that
  // answers at all answers an identity read within it.
  std::uint32_t silent_probe_time_out = 2;
  // How long "data not ready" information records are polled before the
  // exchange gives up with a read time-out.
  std::uint32_t info_poll_limit_ms = 30000;
  // Pause after a failed transfer before it is tried again.
  std::uint32_t retry_pause_ms = 1;
  // Pause between two polls of the information record; it doubles up to the
  // longest one while the device stays not ready. A sheet's last block is
  // taken up to the longest pause after it is ready, and the next sheet
  // starts that much later: kept short, a poll being one small exchange.
  std::uint32_t info_poll_pause_ms = 1;
  std::uint32_t info_poll_longest_pause_ms = 2;
  // How long the reader of a scan job waits for the next bytes before it
  // gives up with a read time-out: longer than any device exchange with its
  // tries, so a working scanner never meets it.
  std::uint32_t read_wait_ms = 180000;
};

}  // namespace oem
