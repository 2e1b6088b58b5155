// Small character operations on UTF-8 strings.
#pragma once

#include <cstddef>
#include <string>

namespace common {

// Replaces every `from` by `to`; returns how many were replaced.
std::size_t ReplaceChar(std::string& text, char from, char to);

// An upper-cased copy into `out`: only the ASCII letters a to z change, so the
// bytes of other characters pass through untouched. Returns `out`.
std::string& ToUpperString(std::string& out, const std::string& in);

}  // namespace common
