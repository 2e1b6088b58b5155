#include "platform/text/utf.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Utf, RoundTripsBmpAndSupplementaryText) {
  for (std::string text : {"", "plain", "Gr\xC3\xBC\xC3\x9F" "e", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x93\xA0 fax"}) {
    std::optional<std::u16string> wide = utf8_to_utf16(text);
    ASSERT_TRUE(wide) << text;
    EXPECT_EQ(utf16_to_utf8(*wide), text);
  }
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x93\xA0")->size(), 2u);
}

TEST(Utf, MalformedUtf8IsRefused) {
  const char* bad[] = {
      "\x80",              // lone continuation byte
      "\xC3",              // truncated sequence
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong three-byte form
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",
      "ok\xE6\x97",        // truncated at the end
  };
  for (const char* text : bad) {
    EXPECT_FALSE(utf8_to_utf16(text)) << ::testing::PrintToString(std::string(text));
    EXPECT_FALSE(is_valid_utf8(text));
  }
}

TEST(Utf, UnpairedSurrogatesAreRefused) {
  EXPECT_FALSE(utf16_to_utf8(std::u16string{u'a', static_cast<char16_t>(0xD800)}));
  EXPECT_FALSE(utf16_to_utf8(std::u16string{static_cast<char16_t>(0xDC00), u'a'}));
  EXPECT_FALSE(utf16_to_utf8(std::u16string{static_cast<char16_t>(0xD800), static_cast<char16_t>(0xD800)}));
}

// Every code point, each at a sequence-length boundary and between others, in
// one long text: both whole-text conversions agree with the code point ones.
TEST(Utf, EveryCodePointConvertsAsItsOwnSequence) {
  std::string utf8;
  std::u16string utf16;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    append_utf8(utf8, c);
    if (c < 0x10000) {
      utf16 += static_cast<char16_t>(c);
    } else {
      utf16 += static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10));
      utf16 += static_cast<char16_t>(0xDC00 | ((c - 0x10000) & 0x3FF));
    }
  }
  EXPECT_EQ(utf8_to_utf16(utf8), utf16);
  EXPECT_EQ(utf16_to_utf8(utf16), utf8);
  // A bad sequence or surrogate at the very end of a long text is still seen.
  EXPECT_FALSE(utf8_to_utf16(utf8 + "\xE6\x97"));
  EXPECT_FALSE(utf16_to_utf8(utf16 + static_cast<char16_t>(0xDBFF)));
}

TEST(Utf, EmbeddedNulSurvives) {
  std::string text("a\0b", 3);
  EXPECT_EQ(utf16_to_utf8(*utf8_to_utf16(text)), text);
}

}  // namespace
}  // namespace platform
