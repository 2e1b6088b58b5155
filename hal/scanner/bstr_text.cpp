// BSTR text helpers.
#include "hal/scanner/bstr_text.h"

#include "platform/text/utf.h"

namespace hal {

// Converts BSTRs to UTF-8 and puts new text into BSTR slots, taking the length from the BSTR
// itself, so embedded nulls don't cut it.
std::string Utf8Of(const char16_t* bstr) {
  if (bstr == nullptr) return {};
  return platform::utf16_to_utf8({bstr, platform::SysStringLen(const_cast<char16_t*>(bstr))}).value_or(std::string());
}

void ReplaceString(platform::BSTR* slot, platform::Bstr text) {
  platform::SysFreeString(*slot);
  *slot = text.release();
}

bool ReplaceString(platform::BSTR* slot, std::string_view utf8) {
  // Converted before the slot is touched, so failure leaves the old string.
  std::optional<platform::Bstr> text = platform::Bstr::from_utf8(utf8);
  if (!text) return false;
  ReplaceString(slot, std::move(*text));
  return true;
}

}  // namespace hal
