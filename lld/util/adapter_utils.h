// Small utilities of the adapter: file versions, the thread's ANSI code page
// and C-locale number parsing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lld {

// What a file without a readable version answers.
inline constexpr const char* kUnknownFileVersion = "X, X, X, X";

// The FileVersion text of a file given by its Windows path ("C:\..."), or
// "X, X, X, X" when the path, the file or its version is missing.
std::string GetFileVersionString(std::string_view windowsPath);
// The same for a file given by its host path.
std::string GetFileVersionStringOfHostFile(const std::filesystem::path& hostPath);

// The text in the ANSI code page, which is UTF-8 here: the text up to its
// first NUL; empty for text that is not valid UTF-16.
std::string WideToAnsi(std::u16string_view text);

// The leading decimal number of a text in the "C" locale whatever the user's
// locale ("1,5" reads as 1); 0 when the text starts with no number.
double StrToDoubleC(const char16_t* text);

}  // namespace lld
