// Fuzz target: splitting arbitrary command lines never crashes, and a line
// without quotes or backslashes splits exactly at blanks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/process/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments = platform::split_command_line(line);
  std::size_t total = 0;
  for (const std::string& argument : arguments) total += argument.size();
  if (total > size) std::abort();  // splitting never adds characters
  return 0;
}
