// Helpers of the pipe tests: deterministic byte patterns.
#pragma once

#include <cstdint>
#include <vector>

namespace oem::test {

inline constexpr std::int64_t kMiB = 0x100000;
inline constexpr std::int64_t kNoLimit = std::int64_t{1} << 40;

// Bytes that differ at every offset of a long run and between seeds.
inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

}  // namespace oem::test
