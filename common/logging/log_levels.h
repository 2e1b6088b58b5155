// Log levels and the live flag word of a feature.
#pragma once

#include <atomic>
#include <cstdint>

namespace common {

// The levels a line can have; a feature's flag word is a mask of them.
enum LogEntryClass : std::uint32_t {
  kLogError = 1,
  kLogWarning = 2,
  kLogInfo = 4,
};

// A feature's flag word: written by the logging core when the configuration
// changes, read by logging classes without a lock (relaxed loads).
using FeatureFlag = std::atomic<std::uint32_t>;

inline std::uint32_t ReadFlag(const FeatureFlag* flag) {
  return flag ? flag->load(std::memory_order_relaxed) : 0;
}

}  // namespace common
