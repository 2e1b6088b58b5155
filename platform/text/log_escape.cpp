// The escaped text form shared by the package's log writers.
#include "platform/text/log_escape.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendByteEscape(std::string& line, unsigned char byte) {
  line += "\\x";
  line += kHex[byte >> 4];
  line += kHex[byte & 0x0F];
}

// Length of the well-formed UTF-8 sequence at `pos` (shortest form, no
// surrogates, at most U+10FFFF), or 0; `code` gets its code point.
std::size_t Utf8Sequence(std::string_view text, std::size_t pos, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

// Characters a viewer may take for a line break or a control sequence, and
// the invisible format characters (direction marks, embeddings, overrides
// and isolates, zero-width characters) that would let a logged text reorder
// or hide part of its line.
bool IsEscapedCharacter(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||  // C1, line and paragraph separators
         code == 0x00AD || code == 0x061C || code == 0x180E ||                     // soft hyphen, letter marks
         (code >= 0x200B && code <= 0x200F) ||                                     // zero-width, LRM, RLM
         (code >= 0x202A && code <= 0x202E) ||                                     // embeddings and overrides
         (code >= 0x2060 && code <= 0x206F) ||                                     // joiners, isolates
         code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB) ||                   // zero-width no-break space
         (code >= 0xE0000 && code <= 0xE007F);                                     // tags
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void append_escaped_log_text(std::string& line, std::string_view text, Backslash backslash) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      switch (c) {
        case '\\': line += backslash == Backslash::kEscaped ? "\\\\" : "\\"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        case '\t': line += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendByteEscape(line, c);
          } else {
            line += static_cast<char>(c);
          }
      }
      ++pos;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = Utf8Sequence(text, pos, code);
    if (length == 0) {
      AppendByteEscape(line, c);
      ++pos;
    } else if (IsEscapedCharacter(code)) {
      for (std::size_t i = 0; i < length; ++i) AppendByteEscape(line, static_cast<unsigned char>(text[pos + i]));
      pos += length;
    } else {
      line.append(text.substr(pos, length));
      pos += length;
    }
  }
}

std::string unescape_log_text(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t pos = 0; pos < field.size(); ++pos) {
    if (field[pos] != '\\' || pos + 1 >= field.size()) {
      text += field[pos];
      continue;
    }
    const char kind = field[pos + 1];
    switch (kind) {
      case '\\': text += '\\'; ++pos; continue;
      case 'n': text += '\n'; ++pos; continue;
      case 'r': text += '\r'; ++pos; continue;
      case 't': text += '\t'; ++pos; continue;
      case 'x':
        if (pos + 3 < field.size() && HexValue(field[pos + 2]) >= 0 && HexValue(field[pos + 3]) >= 0) {
          text += static_cast<char>(HexValue(field[pos + 2]) * 16 + HexValue(field[pos + 3]));
          pos += 3;
          continue;
        }
        break;
      default:
        break;
    }
    text += field[pos];
  }
  return text;
}

}  // namespace platform
