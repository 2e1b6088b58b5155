// The title and code page of an installation page (an HTML file of the model
// folder): the title is what the page's dialog window is found by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace picture {

// The system's ANSI code page, used for pages that name no known charset.
inline constexpr std::uint32_t kSystemAnsiCodePage = 1252;

// 1251 for "charset=windows-1251", 1252 for "charset=windows-1252", else 0.
// The value runs from "charset=" to the next double quote or the end, at most
// 255 bytes; a quote right after "charset=" gives an empty value.
std::uint32_t GetPageCodePage(std::string_view bytes);

// The page's bytes decoded from `codePage` (0: the system's ANSI page) into
// UTF-8; bytes the code page leaves undefined become U+FFFD.
std::string DecodePageText(std::string_view bytes, std::uint32_t codePage);

// The text between the first "<title>" and the following "</title>" of the
// page's text (up to its first NUL), case-sensitive; empty when either is
// missing.
std::string PageTitleOfText(std::string_view bytes);

// The title of the page at `windowsPath`; empty when it can't be read.
std::string GetPageTitle(std::string_view windowsPath);

// Pages larger than this are read only this far: a title lies at the top.
inline constexpr std::size_t kMaxPageBytes = 4 * 1024 * 1024;

}  // namespace picture
