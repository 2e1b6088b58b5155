// GUID text parsing on arbitrary UTF-16: a text that parses formats back to
// the same GUID.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/com/guid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  platform::GUID guid;
  if (platform::CLSIDFromString(text.c_str(), &guid) == platform::S_OK) {
    platform::GUID again;
    if (platform::CLSIDFromString(platform::to_u16string(guid).c_str(), &again) != platform::S_OK || again != guid)
      std::abort();
  }
  return 0;
}
