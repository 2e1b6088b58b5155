// The scanner's REQUEST SENSE reply turned into an internal error code, with
// the end-of-page size and the values A, B and C it carries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "oemdriver/command/error_codes.h"

namespace oem {

inline constexpr std::size_t kSenseDataSize = 32;
inline constexpr std::uint32_t kShortSenseLength = 22;
inline constexpr std::uint32_t kLongSenseLength = 32;
using SenseData = std::array<std::uint8_t, kSenseDataSize>;

// ASC/ASCQ of a paper jam whose byte 3 names where the sheet stuck.
inline constexpr std::uint16_t kAscPaperJam = 0x8001;
// Highest jam location kept: 3300 + location stays inside the jam codes.
inline constexpr std::uint8_t kMaxJamLocation = 99;

struct SenseEvaluation {
  ErrorCode code = kErrorNone;
  std::uint32_t eop_size = 0;  // bytes 3-6
  std::uint32_t value_a = 0;   // bytes 22-24
  std::uint32_t value_b = 0;   // bytes 25-27
  std::uint32_t value_c = 0;   // bytes 28-31
  std::uint8_t sense_key = 0;
  std::uint16_t asc_ascq = 0;
  bool ok() const { return code == kErrorNone; }
};

// The error code of an ASC/ASCQ pair from the table; nullopt for a pair the
// table does not hold (and for the jam pair, which depends on byte 3).
std::optional<ErrorCode> AscAscqErrorCode(std::uint16_t asc_ascq);

// Maps a whole sense reply: byte 0 (bit 7 off) must be 70h or 7Fh, else it is
// the code itself; then the sense key; then the ASC/ASCQ table overrides.
SenseEvaluation EvaluateSense(const SenseData& sense);

}  // namespace oem
