// The three hex words of a pass-through's strXMLIn: "0x%08X 0x%08X 0x%08X ".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hal {

struct PassThroughWords {
  std::uint32_t word1 = 0;  // 1: the adapter answers into a byte array
  std::uint32_t word2 = 0;
  std::uint32_t word3 = 0;  // the answer's size in bytes
};

// The largest answer array a pass-through may ask for.
inline constexpr std::uint32_t kPassThroughMaxBytes = 16u << 20;

// Nullopt when fewer than three words can be read.
std::optional<PassThroughWords> ParsePassThroughWords(std::string_view text);

}  // namespace hal
