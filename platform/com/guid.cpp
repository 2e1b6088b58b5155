// GUID text conversions.
#include "platform/com/guid.h"

#include <cstdio>

namespace platform {

std::string to_string(const GUID& guid) {
  // The registry form always fills exactly kGuidTextLength characters (38), and the extra place
  // holds the NUL that snprintf writes; a smaller buffer would cut off the closing brace.
  char text[kGuidTextLength + 1];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

std::u16string to_u16string(const GUID& guid) {
  std::string narrow = to_string(guid);
  // The text is pure ASCII, so widening each char gives the matching UTF-16 unit without a
  // decoder.
  return std::u16string(narrow.begin(), narrow.end());
}

HRESULT CLSIDFromString(const char16_t* text, GUID* guid) {
  if (text == nullptr || guid == nullptr) return E_INVALIDARG;
  *guid = GUID{};
  std::string narrow;
  // The index test stops the walk at the 39th character, so overlong text is not read to its end.
  // Shorter text gets through here and is refused by parse_guid's length check.
  for (std::size_t i = 0; text[i] != u'\0'; ++i) {
    // Anything outside ASCII, or longer than the form, can't be a GUID.
    if (text[i] > 0x7F || i >= kGuidTextLength) return CO_E_CLASSSTRING;
    narrow.push_back(static_cast<char>(text[i]));
  }
  std::optional<GUID> parsed = parse_guid(narrow);
  if (!parsed) return CO_E_CLASSSTRING;
  *guid = *parsed;
  return S_OK;
}

HRESULT IIDFromString(const char16_t* text, GUID* guid) { return CLSIDFromString(text, guid); }

int StringFromGUID2(const GUID& guid, char16_t* buffer, int capacity) {
  if (buffer == nullptr || capacity < static_cast<int>(kGuidTextLength + 1)) return 0;
  std::u16string text = to_u16string(guid);
  for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = text[i];
  buffer[text.size()] = u'\0';
  return static_cast<int>(kGuidTextLength + 1);
}

}  // namespace platform
