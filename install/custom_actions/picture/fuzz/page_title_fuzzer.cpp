// Installation pages are files of the model folder: any bytes must give a
// title or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/custom_actions/picture/page_title.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  picture::GetPageCodePage(bytes);
  picture::PageTitleOfText(bytes);
  return 0;
}
