// UTF-8 and UTF-16 transcoding with strict validation.
#include "platform/text/utf.h"

namespace platform {

namespace {

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

// The lead byte gives the sequence length, its own payload bits and the smallest value allowed for
// that length. `pos` moves only on success, so a caller can still point at the bad sequence.
std::optional<char32_t> decode_utf8(std::string_view utf8, std::size_t& pos) {
  if (pos >= utf8.size()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length;
  char32_t value;
  // Refuses overlong forms: C0 AF decodes to 0x2F, which is below the 0x80 that two bytes must
  // reach.
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // Must come before the loop, which reads the following bytes without a bounds check. The
  // subtraction can't wrap because `pos` is below the size here.
  if (utf8.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E6 97 A5 goes from 0x6 to 0x197 to 0x65E5.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || is_surrogate(value)) return std::nullopt;
  pos += length;
  return value;
}

// Does not check `c`: a surrogate would be written as three bytes that decode_utf8 refuses.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Both conversions write into a string sized once: texts here are whole XML
// documents, and a character at a time through push_back cost more than the
// parsing of them.
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8) {
  // Never more UTF-16 units than UTF-8 bytes.
  std::u16string out(utf8.size(), u'\0');
  char16_t* to = out.data();
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[pos]);
    if (lead < 0x80) {
      *to++ = lead;
      ++pos;
      continue;
    }
    std::optional<char32_t> c = decode_utf8(utf8, pos);
    if (!c) return std::nullopt;
    if (*c < 0x10000) {
      *to++ = static_cast<char16_t>(*c);
    } else {
      // U+1F4E0 leaves 0xF4E0, whose upper ten bits give D83D and lower ten bits DCE0.
      char32_t v = *c - 0x10000;
      *to++ = static_cast<char16_t>(0xD800 | (v >> 10));
      *to++ = static_cast<char16_t>(0xDC00 | (v & 0x3FF));
    }
  }
  // Drops the unused tail, since multi-byte sequences yield fewer units than bytes.
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view utf16) {
  // First the length (and the check for unpaired surrogates), then the bytes.
  std::size_t length = 0;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t c = utf16[i];
    if (c < 0x80) {
      length += 1;
    } else if (c < 0x800) {
      length += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      // The bounds test comes first, so a high surrogate at the very end is refused without
      // reading past it.
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return std::nullopt;
      length += 4;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    } else {
      length += 3;
    }
  }
  std::string out(length, '\0');
  char* to = out.data();
  // This pass writes through a raw pointer into exactly `length` bytes, so its size classes must
  // stay the same as those counted above. It can read the unit after a high surrogate because the
  // first pass has already found the pair complete.
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c < 0x80) {
      *to++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    // The branches write everything except the final continuation byte, which they share below.
    if (c < 0x800) {
      *to++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *to++ = static_cast<char>(0xE0 | (c >> 12));
      *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      *to++ = static_cast<char>(0xF0 | (c >> 18));
      *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *to++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

bool is_valid_utf8(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (!decode_utf8(utf8, pos)) return false;
  }
  return true;
}

std::size_t utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  // text[n] is the first byte left out; if it is a continuation byte, the cut splits a sequence.
  // For "a\xC3\xBC" and a limit of 2, n steps back from BC to C3 and the prefix is 1 byte.
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
  // Still on a continuation byte: no lead byte was found within reach, so the text is malformed
  // here and is cut at the limit.
  if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n = limit;
  return n;
}

}  // namespace platform
