// Simple (one to one) Unicode upper-casing through the C.UTF-8 locale.
#include "platform/text/case_fold.h"

#include <locale.h>
#include <wctype.h>

#include "platform/text/utf.h"

namespace platform {

namespace {

locale_t utf8_locale() {
  // Created once and kept for the life of the process; towupper_l only reads it.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

char32_t upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  locale_t locale = utf8_locale();
  if (locale == static_cast<locale_t>(0)) return c;
  auto u = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
  // Windows keeps the length of a name when it compares: a mapping that leaves
  // the BMP or lands on a surrogate is not taken.
  return (u < 0x10000) == (c < 0x10000) ? u : c;
}

}  // namespace

std::string fold_case(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (std::optional<char32_t> c = decode_utf8(utf8, pos)) {
      append_utf8(out, upper(*c));
    } else {
      out += utf8[pos++];
    }
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return fold_case(a) == fold_case(b); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace platform
