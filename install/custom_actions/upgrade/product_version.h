// Product versions as the installer shows them ("4.1.12.3456") and the test
// of whether an installed version lies below a limit.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace upgrade {

using ProductVersion = std::array<unsigned long, 3>;

// Major, minor and patch from up to three dot-separated numeric fields; a
// fourth field (the build) and anything after it is ignored, missing fields
// are 0. nullopt when the text does not begin with a number or a field is
// not a number.
std::optional<ProductVersion> ParseProductVersion(std::string_view text);

// The limit "%d.%d.%d": fields that don't parse keep 1, 0 and 0.
ProductVersion ParseVersionLimit(std::string_view text);

// Whether `installed` lies below `limit`, field by field; equal is not below.
bool IsVersionBelow(const ProductVersion& installed, const ProductVersion& limit);

}  // namespace upgrade
