// printf-style formatting of UTF-8 text in the current or the "C" locale.
#include "common/util/format.h"

#include "platform/text/format_text.h"

#include <clocale>
#include <cstdio>
#include <locale.h>
#include <new>
#include <vector>

namespace common {
namespace {

// The "C" locale, made once for this module and kept; newlocale is too costly
// to repeat on every log line.
locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

// Makes `locale` the calling thread's locale for one scope.
class ThreadLocaleScope {
 public:
  explicit ThreadLocaleScope(locale_t locale) : previous_(locale ? uselocale(locale) : nullptr) {}
  ~ThreadLocaleScope() {
    if (previous_) uselocale(previous_);
  }
  ThreadLocaleScope(const ThreadLocaleScope&) = delete;
  ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

 private:
  locale_t previous_;
};

// Measures, then formats into exactly the needed size. Windows-only length
// modifiers are translated, and "%n" is never honoured.
void FormatInto(std::string& out, const char* windows_format, va_list args) {
  out.clear();
  if (!windows_format) return;
  const std::string translated = platform::translate_format(windows_format);
  const char* format = translated.c_str();
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return;
  try {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    va_list write;
    va_copy(write, args);
    std::vsnprintf(buffer.data(), buffer.size(), format, write);
    va_end(write);
    out.assign(buffer.data(), static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    out.clear();
  }
}

}  // namespace

std::string& FormatStringV(std::string& out, const char* format, va_list args) {
  FormatInto(out, format, args);
  return out;
}

std::string& FormatString(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(out, format, args);
  va_end(args);
  return out;
}

std::string& FormatStringCV(std::string& out, const char* format, va_list args) {
  ThreadLocaleScope scope(CLocale());
  FormatInto(out, format, args);
  return out;
}

std::string& FormatStringC(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatStringCV(out, format, args);
  va_end(args);
  return out;
}

int FormatBufferC(char* buffer, std::size_t size, const char* format, ...) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (!format) return 0;
  ThreadLocaleScope scope(CLocale());
  const std::string translated = platform::translate_format(format);
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, size, translated.c_str(), args);
  va_end(args);
  if (length < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf cuts at size - 1 and always terminates.
  return static_cast<std::size_t>(length) < size ? length : static_cast<int>(size - 1);
}

}  // namespace common
