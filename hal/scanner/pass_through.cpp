// The pass-through's words, read as the format "0x%08X 0x%08X 0x%08X " reads them.
#include "hal/scanner/pass_through.h"

#include <cstdio>
#include <string>

namespace hal {

std::optional<PassThroughWords> ParsePassThroughWords(std::string_view text) {
  // sscanf needs a terminated string.
  std::string terminated(text);
  unsigned int words[3] = {};
  if (std::sscanf(terminated.c_str(), "0x%08X 0x%08X 0x%08X ", &words[0], &words[1], &words[2]) < 3) {
    return std::nullopt;
  }
  return PassThroughWords{words[0], words[1], words[2]};
}

}  // namespace hal
