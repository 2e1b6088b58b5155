// UTF-8 <-> UTF-16 conversion. Text is UTF-8 inside the package; UTF-16 only
// where data crosses as UTF-16 (BSTRs, resources). Invalid input is an error,
// never replaced silently.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// nullopt for malformed UTF-8 (bad sequences, overlong forms, surrogates,
// code points above U+10FFFF).
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);

// nullopt for unpaired surrogates.
std::optional<std::string> utf16_to_utf8(std::u16string_view utf16);

// Decodes one code point at `pos`, advancing it; nullopt (pos unchanged) when
// the sequence there is malformed or truncated.
std::optional<char32_t> decode_utf8(std::string_view utf8, std::size_t& pos);

// Appends the UTF-8 form of a valid code point.
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view utf8);

// The longest prefix of at most `limit` bytes that does not end inside a
// UTF-8 sequence (looking back at most three bytes, so stray bytes still cut),
// for text cut to fit a caller's buffer.
std::size_t utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace platform
