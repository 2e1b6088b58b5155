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

// Only A-Z and a-z change: for names the system itself writes in ASCII
// (GUIDs, interface paths, file names made from service names).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace platform
