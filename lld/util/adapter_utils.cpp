// File versions, ANSI text and C-locale doubles for the adapter.
#include "lld/util/adapter_utils.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <optional>

#include "platform/files/file_version.h"
#include "platform/files/path_mapping.h"
#include "platform/text/utf.h"

namespace lld {

// Reads file versions, with a Windows path mapped to a host path first and both kinds ending in
// the same placeholder on failure, and turns UTF-16 text into UTF-8 or into a double.
std::string GetFileVersionString(std::string_view windowsPath) {
  platform::MappedPath mapped = platform::map_windows_path(windowsPath);
  if (!mapped) return kUnknownFileVersion;
  return GetFileVersionStringOfHostFile(mapped.host());
}

std::string GetFileVersionStringOfHostFile(const std::filesystem::path& hostPath) {
  return platform::read_file_version(hostPath).value_or(kUnknownFileVersion);
}

std::string WideToAnsi(std::u16string_view text) {
  std::size_t end = text.find(u'\0');
  if (end != std::u16string_view::npos) text = text.substr(0, end);
  return platform::utf16_to_utf8(text).value_or(std::string());
}

double StrToDoubleC(const char16_t* text) {
  if (text == nullptr) return 0.0;
  // Only ASCII can belong to a C-locale number: stop at the first other unit.
  std::string narrow;
  for (const char16_t* p = text; *p != u'\0' && *p < 0x80; ++p) narrow.push_back(static_cast<char>(*p));
  // A locale object of its own keeps the user's decimal comma out without switching the process
  // locale; it has to be freed after use.
  locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  // Without the locale object the answer is 0, the same as for text with no number.
  if (c_locale == static_cast<locale_t>(0)) return 0.0;
  double value = strtod_l(narrow.c_str(), nullptr, c_locale);
  freelocale(c_locale);
  return value;
}

}  // namespace lld
