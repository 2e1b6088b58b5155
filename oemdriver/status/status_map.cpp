// Mapping internal error codes to status numbers over the status table.
#include "oemdriver/status/status_codes.h"
#include "oemdriver/status/status_table.h"

namespace oem {

std::int32_t MapErrorCodeToStatus(std::int64_t error_code) {
  if (error_code > kErrorPaperJamLocationBase && error_code < kErrorPaperJamLocationBase + 100) return kStatusPaperJam;
  for (const StatusRow& row : StatusTable()) {
    if (row.status == kStatusTableEnd) break;
    if (row.error_code == error_code) return row.status;
  }
  return kStatusUnknown;
}

}  // namespace oem
