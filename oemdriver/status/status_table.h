// The status table: each internal error code with the status number callers
// see and its text, ending with the 0xFFFF row.
#pragma once

#include <cstdint>
#include <span>

namespace oem {

struct StatusRow {
  std::int32_t status;
  std::int32_t error_code;
  const char* text;  // at most 31 characters
};

inline constexpr std::int32_t kStatusTableEnd = 0xFFFF;

// All rows in table order, the end row last.
std::span<const StatusRow> StatusTable();

}  // namespace oem
