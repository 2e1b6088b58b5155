// Registration-script parsing on arbitrary text: it either parses or is
// refused with a reason, never crashes or runs away.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/com/registry_script/script_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::registry_script::Replacements replacements = {{"CLSID", "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}"}, {"MODULE", "x'}{"}};
  auto result = platform::registry_script::parse_script(
      std::string_view(reinterpret_cast<const char*>(data), size), replacements);
  if (!result.ok && result.error.empty()) std::abort();
  return 0;
}
