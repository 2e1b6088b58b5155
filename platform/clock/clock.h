// Time as Windows programs read it: a millisecond tick since boot, local and
// UTC wall-clock time with milliseconds, a high-resolution counter, sleep.
// Long waits take their durations as parameters, so tests pass short ones.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since boot; wraps after 49.7 days, as GetTickCount does.
std::uint32_t tick_count();
// Milliseconds since boot, never wrapping.
std::uint64_t tick_count64();

// Broken-down time with milliseconds (month 1-12, day_of_week 0 = Sunday).
struct SystemTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day_of_week = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

SystemTime local_time();
SystemTime system_time();  // UTC

// A monotonic counter and its ticks per second (QueryPerformanceCounter).
std::int64_t performance_counter();
std::int64_t performance_frequency();

// Sleeps `milliseconds`; 0 gives up the rest of the time slice; kInfinite
// (0xFFFFFFFF) never returns.
void sleep_ms(std::uint32_t milliseconds);

}  // namespace platform
