/*
 * Turns BSTRs and pointers into the forms that logs and XML need.
 */
#include "modules/inproc_hal/bstr_utf8.h"

#include "platform/text/utf.h"

namespace inproc_hal {

std::string Utf8(platform::BSTR text) {
  if (text == nullptr) return {};
  // The length is the BSTR's own, so a NUL inside the text doesn't cut it short.
  std::optional<std::string> utf8 = platform::utf16_to_utf8(std::u16string_view(text, platform::SysStringLen(text)));
  return utf8.value_or(std::string());
}

std::string TraceText(platform::BSTR text) { return text == nullptr ? "NULL" : Utf8(text); }

std::uint32_t TracePointer(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace inproc_hal
