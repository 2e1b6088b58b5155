// The library's status pairs (status number and internal error code) and the
// mapping of an internal error code to the status number callers see.
#pragma once

#include <cstdint>

#include "oemdriver/command/error_codes.h"

namespace oem {

// Status numbers the library records without the table.
inline constexpr std::int32_t kStatusOk = 0;
inline constexpr std::int32_t kStatusDriverBusy = 150;
inline constexpr std::int32_t kStatusParameterCheck = 151;
inline constexpr std::int32_t kStatusAllocationFailed = 152;
inline constexpr std::int32_t kStatusNotFindScanner = 129;
inline constexpr std::int32_t kStatusPaperJam = 103;
inline constexpr std::int32_t kStatusUnknown = 123;

// Error codes of this layer beyond the command layer's.
inline constexpr ErrorCode kErrorCalibrationFail = 2020;
inline constexpr ErrorCode kErrorCalibrating = 3011;

// (status number, error code); (0, 0) when nothing is recorded.
struct StatusPair {
  std::int32_t status = 0;
  std::int32_t error_code = 0;
  bool operator==(const StatusPair&) const = default;
};

// (message status, message code): a condition reported together with data.
struct MessagePair {
  std::int32_t status = 0;
  std::int32_t code = 0;
  bool operator==(const MessagePair&) const = default;
};

// 3301-3399 (a jam with its location) give 103; otherwise the first table row
// with that error code; otherwise 123.
std::int32_t MapErrorCodeToStatus(std::int64_t error_code);

// The pair a failure with this error code records.
inline StatusPair StatusPairFor(ErrorCode code) {
  return {MapErrorCodeToStatus(code), static_cast<std::int32_t>(code)};
}

}  // namespace oem
