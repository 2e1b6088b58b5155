// The string policy of the BSTR-valued XML store.
#include "lld/util/msxml6_store_bstr.h"

#include <cstdio>
#include <new>
#include <string>

#include "platform/text/utf.h"

namespace lld {
namespace {

// Room for a 32-bit int at its longest: "-2147483648" takes 11 characters and the NUL.
constexpr std::size_t kIntBufferChars = 32;

}  // namespace

void MSXML6StoreBSTR::IntToString(std::unique_ptr<char16_t[]>& buffer, int value) {
  // An existing buffer is reused, so one pointer can serve many calls; it must hold
  // kIntBufferChars, as its size isn't checked.
  if (!buffer) buffer = std::make_unique<char16_t[]>(kIntBufferChars);
  char digits[kIntBufferChars];
  int length = std::snprintf(digits, sizeof digits, "%d", value);
  if (length < 0) length = 0;
  for (int i = 0; i < length; ++i) buffer[i] = static_cast<char16_t>(digits[i]);
  buffer[length] = u'\0';
}

bool MSXML6StoreBSTR::StringFromBSTR(platform::Bstr& out, const common::XmlNativeText& in) {
  std::optional<std::u16string> wide = platform::utf8_to_utf16(in);
  // Malformed UTF-8 is reported before out is touched, so the caller's old value stays.
  if (!wide) return false;
  out = platform::Bstr(*wide);  // throws std::bad_alloc when the copy can't be made
  return true;
}

bool MSXML6StoreBSTR::StringToBSTR(common::XmlNativeText& out, const platform::Bstr& in) {
  std::optional<std::string> narrow = in.to_utf8();
  if (!narrow) return false;
  out = std::move(*narrow);
  return true;
}

bool MSXML6StoreBSTR::CharsToBSTR(common::XmlNativeText& out, const char16_t* in) {
  // Null counts as empty text, and must be caught here because the string view below would read
  // through the pointer to find the NUL.
  if (in == nullptr) {
    out.clear();
    return true;
  }
  std::optional<std::string> narrow = platform::utf16_to_utf8(std::u16string_view(in));
  if (!narrow) return false;
  out = std::move(*narrow);
  return true;
}

void MSXML6StoreBSTR::FreeIntString(std::unique_ptr<char16_t[]>& buffer) { buffer.reset(); }

const char16_t* MSXML6StoreBSTR::StringCStr(const platform::Bstr& s, bool* must_free) {
  // The result points into s itself: the caller must not free it, nor use it after s changes or
  // goes away.
  if (must_free != nullptr) *must_free = false;
  return s.get();
}

}  // namespace lld
