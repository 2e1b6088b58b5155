// Converting typed registry values to and from their stored bytes.
#include "platform/registry/registry_value_codec.h"

#include "platform/text/utf.h"

namespace platform {

namespace {

// Converts UTF-8 text, string lists and integers to the little-endian bytes the registry stores,
// and strings back again. String encoders pass through to_utf16 for checking and append_utf16le
// for the bytes and closing zero unit; decoders rebuild the units with units_of before going back
// to UTF-8. Failures return a Win32Error, and an output argument is replaced only once its
// conversion has succeeded, so a caller's old data survives an error.
void append_utf16le(std::u16string_view text, std::vector<std::uint8_t>& bytes) {
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
}

Win32Error to_utf16(std::string_view utf8, std::u16string& out) {
  // A NUL inside the text would be stored as a terminator and cut the string on decoding, so it is
  // refused before conversion.
  if (utf8.find('\0') != std::string_view::npos) return kErrorInvalidParameter;
  std::optional<std::u16string> wide = utf8_to_utf16(utf8);
  if (!wide) return kErrorNoUnicodeTranslation;
  out = std::move(*wide);
  return kErrorSuccess;
}

Win32Error units_of(std::span<const std::uint8_t> bytes, std::u16string& units) {
  if (bytes.size() % 2 != 0) return kErrorInvalidData;
  units.clear();
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // The low byte comes first: 0xAC, 0x20 becomes 0x20AC.
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return kErrorSuccess;
}

}  // namespace

Win32Error encode_reg_string(std::string_view utf8, std::vector<std::uint8_t>& bytes) {
  std::u16string wide;
  if (Win32Error e = to_utf16(utf8, wide); e != kErrorSuccess) return e;
  bytes.clear();
  append_utf16le(wide, bytes);
  return kErrorSuccess;
}

Win32Error decode_reg_string(std::span<const std::uint8_t> bytes, std::string& utf8) {
  std::u16string units;
  if (Win32Error e = units_of(bytes, units); e != kErrorSuccess) return e;
  // Without a terminator find returns npos and substr keeps all units; empty input gives an empty
  // string.
  std::optional<std::string> text = utf16_to_utf8(std::u16string_view(units).substr(0, units.find(u'\0')));
  if (!text) return kErrorInvalidData;
  utf8 = std::move(*text);
  return kErrorSuccess;
}

Win32Error encode_reg_multi_string(std::span<const std::string> strings, std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out;
  for (const std::string& s : strings) {
    if (s.empty()) return kErrorInvalidParameter;
    std::u16string wide;
    if (Win32Error e = to_utf16(s, wide); e != kErrorSuccess) return e;
    append_utf16le(wide, out);
  }
  // Closes the list after the last string's own terminator: {"a"} becomes 61 00 00 00 00 00.
  out.push_back(0);
  out.push_back(0);
  bytes = std::move(out);
  return kErrorSuccess;
}

Win32Error decode_reg_multi_string(std::span<const std::uint8_t> bytes, std::vector<std::string>& strings) {
  std::u16string units;
  if (Win32Error e = units_of(bytes, units); e != kErrorSuccess) return e;
  std::vector<std::string> out;
  std::u16string_view rest(units);
  while (!rest.empty()) {
    std::size_t end = rest.find(u'\0');
    std::u16string_view item = rest.substr(0, end);
    if (item.empty()) break;  // the empty string ends the list
    std::optional<std::string> text = utf16_to_utf8(item);
    if (!text) return kErrorInvalidData;
    out.push_back(std::move(*text));
    // An unterminated last string is kept. Going on would compute npos + 1, which wraps to 0 and
    // yields the same item forever.
    if (end == std::u16string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  strings = std::move(out);
  return kErrorSuccess;
}

std::vector<std::uint8_t> encode_reg_dword(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  // Shifting makes the order independent of the host: 0xDEADBEEF becomes EF BE AD DE.
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

std::vector<std::uint8_t> encode_reg_qword(std::uint64_t value) {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

}  // namespace platform
