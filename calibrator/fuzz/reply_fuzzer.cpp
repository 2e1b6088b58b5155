// Any reply the HAL might send: parsed, read, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calibrator/reply_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (const auto xml = calibrator::ReplyXml::Parse(reply)) {
    (void)xml->Child("StatusText");
    (void)xml->Child("Progress");
    (void)xml->Anywhere("SupportedLanguages");
  }
  return 0;
}
