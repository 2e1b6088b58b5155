// Clocks over clock_gettime.
#include "platform/clock/clock.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Reads the system clocks and converts them to the units Windows programs expect. The tick counts
// from the boot clock and the performance counter from the monotonic one, so their values must not
// be mixed. Both wall-clock functions share one conversion and differ only in the time zone.
constexpr std::uint32_t kInfiniteSleep = 0xFFFFFFFF;

std::int64_t nanoseconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  // Widening comes before the multiplication, as a 32-bit product would overflow after two
  // seconds.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

SystemTime broken_down(bool local) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  if (local) {
    ::localtime_r(&now.tv_sec, &parts);
  } else {
    ::gmtime_r(&now.tv_sec, &parts);
  }
  SystemTime time;
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  time.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
  time.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
  time.day_of_week = static_cast<std::uint16_t>(parts.tm_wday);
  time.day = static_cast<std::uint16_t>(parts.tm_mday);
  time.hour = static_cast<std::uint16_t>(parts.tm_hour);
  time.minute = static_cast<std::uint16_t>(parts.tm_min);
  // A leap second shows as :59, as Windows never reports :60.
  time.second = static_cast<std::uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  time.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1'000'000);
  return time;
}

}  // namespace

// The boot clock keeps counting while the machine sleeps, as the tick does.
std::uint64_t tick_count64() { return static_cast<std::uint64_t>(nanoseconds(CLOCK_BOOTTIME) / 1'000'000); }

std::uint32_t tick_count() { return static_cast<std::uint32_t>(tick_count64()); }

SystemTime local_time() { return broken_down(true); }

SystemTime system_time() { return broken_down(false); }

std::int64_t performance_counter() { return nanoseconds(CLOCK_MONOTONIC); }

std::int64_t performance_frequency() { return 1'000'000'000; }

void sleep_ms(std::uint32_t milliseconds) {
  if (milliseconds == 0) {
    ::sched_yield();
    return;
  }
  if (milliseconds == kInfiniteSleep) {
    // pause() returns after a signal handler has run, so the loop goes back to waiting.
    for (;;) ::pause();
  }
  // 1500 ms becomes 1 s and 500,000,000 ns, keeping the nanosecond part below one second as
  // nanosleep requires.
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
  // An interrupted nanosleep stores the remaining time in left, so the next round sleeps only the
  // rest.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
