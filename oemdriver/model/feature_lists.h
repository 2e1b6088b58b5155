// The feature lists of the models, as data: bit numbers in stored order,
// ended by 0.
#pragma once

#include <array>
#include <cstdint>

namespace oem {

// Bit 65 is listed but tested nowhere.
inline constexpr std::array<std::uint8_t, 11> kDuneskipper9XFeatures{9, 17, 43, 13, 44, 20, 38, 31, 63, 65, 0};

}  // namespace oem
