// Preset detection on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings_ui/driver_page/presets.h"

// Hands libFuzzer's bytes to the text check and drops the verdict: what matters is that parsing
// ends without a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  settings_ui::HasStreamItemsInText(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
