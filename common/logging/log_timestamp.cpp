// The timestamp of every log line.
#include "common/logging/log_timestamp.h"

#include <cstdio>

namespace common {

// Formats a wall-clock time as local-time text; the overload without parameters passes it the
// current clock. The result is empty when the conversion to local time fails.
std::string FormatLogTimestamp(const std::timespec& time) {
  std::tm local {};
  const std::time_t seconds = time.tv_sec;
  if (!localtime_r(&seconds, &local)) return std::string();
  char text[64];
  // Division truncates: 42,999,999 ns gives 42, printed as 042.
  const long milliseconds = time.tv_nsec / 1000000;
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
  return text;
}

std::string FormatLogTimestamp() {
  std::timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return FormatLogTimestamp(now);
}

}  // namespace common
