// The timestamp of every log line: local time "%Y-%m-%d %H:%M:%S:mmm".
#pragma once

#include <ctime>
#include <string>

namespace common {

// The current local time as a log timestamp, e.g. "2026-12-13 06:48:15:042".
std::string FormatLogTimestamp();

// The given wall-clock time as a log timestamp.
std::string FormatLogTimestamp(const std::timespec& time);

}  // namespace common
