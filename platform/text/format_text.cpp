// Translation of Windows printf formats and measured formatting into std::string.
#include "platform/text/format_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// `strchr` also finds the terminating NUL of its list, hence the extra test. 'n' is left out of
// the list, which is what turns "%n" into literal text.
bool is_conversion(char c) { return std::strchr("diouxXeEfFgGaAcspCS", c) != nullptr && c != '\0'; }

bool is_integer_conversion(char c) { return std::strchr("diouxX", c) != nullptr && c != '\0'; }

}  // namespace

// Walks the format once, copying plain text and rebuilding each directive from its parts:
// "%-5I64d" is collected as "%-5", "ll" and "d", giving "%-5lld".
std::string translate_format(std::string_view format) {
  std::string out;
  out.reserve(format.size() + 8);
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    // Both signs are kept, since `vsnprintf` itself turns the pair into one.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += "%%";
      i += 2;
      continue;
    }
    // %[flags][width][.precision][length]conversion
    std::size_t j = i + 1;
    std::string directive = "%";
    while (j < format.size() && std::strchr("-+ #0", format[j]) != nullptr && format[j] != '\0') directive += format[j++];
    if (j < format.size() && format[j] == '*') {
      directive += format[j++];
    } else {
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') directive += format[j++];
    }
    if (j < format.size() && format[j] == '.') {
      directive += format[j++];
      if (j < format.size() && format[j] == '*') {
        directive += format[j++];
      } else {
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') directive += format[j++];
      }
    }
    std::string length;
    std::string_view rest = format.substr(j);
    // The longer prefixes must be tried before the shorter: "I64" and "I32" before a bare "I",
    // "hh" and "ll" before a single letter. Otherwise the second "l" of "%lld" would be taken for
    // the conversion and the directive printed as text.
    if (rest.starts_with("I64")) {
      length = "ll";
      j += 3;
    } else if (rest.starts_with("I32")) {
      // No length is set, because a plain int already has 32 bits here.
      j += 3;
    } else if (rest.starts_with("I") && rest.size() > 1 && is_integer_conversion(rest[1])) {
      length = "z";
      j += 1;
    } else if (rest.starts_with("hh") || rest.starts_with("ll")) {
      length = std::string(rest.substr(0, 2));
      j += 2;
    } else if (rest.starts_with("h") && rest.size() > 1 && (rest[1] == 's' || rest[1] == 'c')) {
      j += 1;  // "h" asks for the narrow form, which is the only one here
    } else if (!rest.empty() && std::strchr("hlLjztqw", rest[0]) != nullptr && rest[0] != '\0') {
      length = rest[0] == 'w' ? "l" : std::string(1, rest[0]);
      j += 1;
    }
    // Only the part before position j is written here, after an escaped percent sign. The loop
    // resumes at j, so in "%5y" the "y" follows as ordinary text, and a '%' at j can start a
    // directive of its own.
    if (j >= format.size() || !is_conversion(format[j])) {
      // Not a conversion this platform knows (or "%n"): print it as it stands.
      out += "%%";
      out.append(format.substr(i + 1, j - (i + 1)));
      i = j;
      continue;
    }
    char conversion = format[j];
    if (conversion == 'S') conversion = 's';
    if (conversion == 'C') conversion = 'c';
    // Only a bare "%p" is rewritten; with flags, a width or a precision it goes on to the
    // platform's own form. On a 64-bit build 0x1A2B prints as 0000000000001A2B.
    if (conversion == 'p' && directive == "%" && length.empty()) {
      // Windows prints a pointer as fixed-width upper-case hex without "0x".
      out += sizeof(void*) == 8 ? "%016" PRIXPTR : "%08" PRIXPTR;
      i = j + 1;
      continue;
    }
    out += directive;
    out += length;
    out += conversion;
    i = j + 1;
  }
  return out;
}

std::string vformat_text(const char* windows_format, va_list args) {
  if (windows_format == nullptr) return {};
  const std::string format = translate_format(windows_format);
  // Each `vsnprintf` pass uses up its argument list, so measuring and filling get a copy each, and
  // `args` stays for the caller to end.
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format.c_str(), measure);
  va_end(measure);
  if (size < 0) return {};
  // One byte more than measured, for the NUL `vsnprintf` writes; the resize below drops it. For
  // "%d" with 42 the size is 2 and the buffer 3.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  va_list fill;
  va_copy(fill, args);
  std::vsnprintf(text.data(), text.size(), format.c_str(), fill);
  va_end(fill);
  text.resize(static_cast<std::size_t>(size));
  return text;
}

// Ends the list it started, as `vformat_text` ends only its own copies.
std::string format_text(const char* windows_format, ...) {
  va_list args;
  va_start(args, windows_format);
  std::string text = vformat_text(windows_format, args);
  va_end(args);
  return text;
}

}  // namespace platform
