// Tone correction of one colour or grey stream, as the scan settings ask.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace progress_view {

enum PixelFormat : std::int32_t {
  kFormatUnknown = -1,
  kFormatRGB = 0,
  kFormatBGR = 1,
  kFormatSingleChannel = 2,
};

inline constexpr std::size_t kChannelEntries = 256;
inline constexpr std::size_t kGrayTableBytes = kChannelEntries;
inline constexpr std::size_t kColourTableBytes = 3 * kChannelEntries;

struct ImageQualityRecord {
  std::int32_t format = kFormatUnknown;
  std::int32_t brightness = 128;
  std::int32_t contrast = 128;
  double gamma = 1.0;
  // 256 bytes (one channel) or 768 (red, green, blue); empty when it would
  // change nothing.
  std::vector<std::uint8_t> table;
};

// Keyed "DS_IS_SS", "DS_IS", "DS" or "_".
using ImageQualityMap = std::map<std::string, ImageQualityRecord>;

}  // namespace progress_view
