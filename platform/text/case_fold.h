// Case-insensitive name comparison as Windows does it for registry keys,
// value names and file names: both sides upper-cased code point by code point.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The upper-cased form used as a lookup key. Malformed UTF-8 bytes are kept
// as they are, so distinct invalid names stay distinct.
std::string fold_case(std::string_view utf8);

bool iequals(std::string_view a, std::string_view b);

}  // namespace platform
