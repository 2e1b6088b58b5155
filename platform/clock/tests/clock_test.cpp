// Tick, wall-clock time, performance counter and sleep.
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

TEST(Clock, ShortTickIsTheLow32BitsOfTheLongOne) {
  std::uint64_t before = tick_count64();
  std::uint32_t tick = tick_count();
  std::uint64_t after = tick_count64();
  EXPECT_LE(before, after);
  // Modulo 2^32 the short tick lies between the two long ones.
  EXPECT_LE(static_cast<std::uint32_t>(tick - static_cast<std::uint32_t>(before)), after - before);
}

TEST(Clock, SleepLastsAtLeastItsDuration) {
  std::int64_t start = performance_counter();
  std::uint64_t tick_start = tick_count64();
  sleep_ms(20);
  EXPECT_GE(performance_counter() - start, performance_frequency() / 1000 * 20);
  EXPECT_GE(tick_count64() - tick_start, 19u);  // the tick counts whole milliseconds
  sleep_ms(0);
}

TEST(Clock, LocalTimeFollowsTheTimeZone) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Read within one second so that both describe the same moment.
  for (int attempt = 0; attempt < 100; ++attempt) {
    SystemTime utc = system_time();
    SystemTime local = local_time();
    SystemTime utc_after = system_time();
    if (utc.second != utc_after.second) continue;
    EXPECT_EQ(local.year, utc.year);
    EXPECT_EQ(local.month, utc.month);
    EXPECT_EQ(local.day, utc.day);
    EXPECT_EQ(local.hour, utc.hour);
    EXPECT_EQ(local.minute, utc.minute);
    EXPECT_EQ(local.second, utc.second);
    std::time_t now = std::time(nullptr);
    std::tm expected{};
    ::gmtime_r(&now, &expected);
    EXPECT_EQ(utc.year, expected.tm_year + 1900);
    EXPECT_GE(utc.month, 1);
    EXPECT_LE(utc.month, 12);
    EXPECT_LE(utc.day_of_week, 6);
    EXPECT_LT(utc.milliseconds, 1000);
    return;
  }
  FAIL() << "the second never held still";
}

TEST(Clock, PerformanceCounterMovesForward) {
  EXPECT_GT(performance_frequency(), 0);
  std::int64_t first = performance_counter();
  EXPECT_LE(first, performance_counter());
}

}  // namespace
}  // namespace platform
