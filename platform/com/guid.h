// GUIDs (class and interface ids) in Windows' memory layout, with the
// registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": braces required on
// input, hex digits of either case, upper case on output.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace platform {

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;

inline constexpr std::size_t kGuidTextLength = 38;

namespace guid_detail {

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `pos`; nullopt on a non-hex character.
constexpr std::optional<std::uint32_t> hex_field(std::string_view text, std::size_t pos, std::size_t digits) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    int v = hex_value(text[pos + i]);
    if (v < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(v);
  }
  return value;
}

}  // namespace guid_detail

// The registry form parsed; nullopt for anything else (no braces, another
// length, misplaced dashes, non-hex digits).
constexpr std::optional<GUID> parse_guid(std::string_view text) {
  using guid_detail::hex_field;
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') return std::nullopt;
  for (std::size_t dash : {9u, 14u, 19u, 24u}) {
    if (text[dash] != '-') return std::nullopt;
  }
  GUID guid;
  auto d1 = hex_field(text, 1, 8);
  auto d2 = hex_field(text, 10, 4);
  auto d3 = hex_field(text, 15, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  guid.Data1 = *d1;
  guid.Data2 = static_cast<std::uint16_t>(*d2);
  guid.Data3 = static_cast<std::uint16_t>(*d3);
  constexpr std::size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (std::size_t i = 0; i < 8; ++i) {
    auto byte = hex_field(text, kByteAt[i], 2);
    if (!byte) return std::nullopt;
    guid.Data4[i] = static_cast<std::uint8_t>(*byte);
  }
  return guid;
}

// A GUID written in the source; a malformed literal fails to compile.
consteval GUID guid(std::string_view text) {
  std::optional<GUID> parsed = parse_guid(text);
  if (!parsed) throw "malformed GUID literal";
  return *parsed;
}

// The registry form, upper case, with braces.
std::string to_string(const GUID& guid);
std::u16string to_u16string(const GUID& guid);

// CLSIDFromString / IIDFromString over UTF-16: CO_E_CLASSSTRING for text
// that is not the registry form (*guid then zero), E_INVALIDARG for null.
HRESULT CLSIDFromString(const char16_t* text, GUID* guid);
HRESULT IIDFromString(const char16_t* text, GUID* guid);
// StringFromGUID2: writes the registry form with its NUL into `buffer` and
// returns the characters written (39), or 0 when `capacity` is too small.
int StringFromGUID2(const GUID& guid, char16_t* buffer, int capacity);

}  // namespace platform
