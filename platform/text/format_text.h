// printf-style formatting of the system's own texts. Their formats were
// written for Windows' wide printf; the text is UTF-8 here, so "%s" takes a
// UTF-8 char* and the Windows-only length modifiers are translated: "%I64d"
// -> "%lld", "%I32d" -> "%d", "%Iu" -> "%zu", "%S"/"%hs" -> "%s", "%C"/"%hc"
// -> "%c", and "%p" prints as Windows prints it (fixed-width upper-case hex).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace platform {

// The format as this platform's vsnprintf reads it. A conversion it does not
// know, a lone "%" at the end, and "%n" (which would write through an
// argument) come out as literal text.
std::string translate_format(std::string_view windows_format);

// Formats with a translated format; the result is measured first, so it is
// never cut. An encoding error gives an empty string.
std::string format_text(const char* windows_format, ...);
std::string vformat_text(const char* windows_format, va_list args);

}  // namespace platform
