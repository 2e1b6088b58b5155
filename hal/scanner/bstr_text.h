// BSTRs at the HAL's edges: their text for logs and XML, and out-strings
// that are replaced without leaking what they held.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/bstr.h"

namespace hal {

// UTF-8 of a BSTR ("" for null or text that is not valid UTF-16).
std::string Utf8Of(const char16_t* bstr);
inline std::string Utf8Of(const platform::Bstr& text) { return Utf8Of(text.get()); }

// Frees what *slot holds and gives it `text`.
void ReplaceString(platform::BSTR* slot, platform::Bstr text);
// The same from UTF-8; false (slot unchanged) when it can't be made.
bool ReplaceString(platform::BSTR* slot, std::string_view utf8);

}  // namespace hal
