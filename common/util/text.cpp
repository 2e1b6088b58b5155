// Small character operations on UTF-8 strings.
#include "common/util/text.h"

namespace common {

// Edits text byte by byte, which keeps UTF-8 intact as long as the bytes compared are ASCII.
std::size_t ReplaceChar(std::string& text, char from, char to) {
  std::size_t count = 0;
  for (char& c : text) {
    if (c == from) {
      c = to;
      ++count;
    }
  }
  return count;
}

std::string& ToUpperString(std::string& out, const std::string& in) {
  // Working on a copy lets `in` and `out` be the same string.
  std::string upper(in);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  out = std::move(upper);
  return out;
}

}  // namespace common
