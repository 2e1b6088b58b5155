// printf-style formatting of UTF-8 text, in the current locale or in the "C" locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace common {

// Formats into `out` in the current locale; `out` is left empty when memory
// runs out. Returns `out`.
std::string& FormatString(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string& FormatStringV(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// As FormatString, in the "C" locale, so numbers never take the user's separators.
std::string& FormatStringC(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string& FormatStringCV(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Bounded formatting into a caller's buffer of `size` characters (terminator
// included) in the "C" locale. A text that does not fit is cut at the buffer's
// end, never past it. Returns the characters written before the terminator;
// 0 (and an empty buffer) for a bad format; 0 and nothing written when size is 0.
int FormatBufferC(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace common
