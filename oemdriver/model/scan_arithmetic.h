// Line and length arithmetic in 64 bits: a result past 32 bits is held just
// below the open-length value, so a long page never wraps into a short one.
#pragma once

#include <algorithm>
#include <cstdint>

namespace oem {

inline constexpr std::uint32_t kLargestCount = 0xFFFFFFFE;

inline std::uint32_t Clamp32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kLargestCount));
}
// a × b ÷ divisor.
inline std::uint32_t Scale(std::uint64_t a, std::uint64_t b, std::uint64_t divisor) {
  return Clamp32(a * b / divisor);
}
inline std::uint32_t Add(std::uint64_t a, std::uint64_t b) { return Clamp32(a + b); }
// a − b, not below 0.
inline std::uint32_t Sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

}  // namespace oem
