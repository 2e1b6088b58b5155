// Byte forms of string, multi-string and number values.
#include "platform/registry/registry_value_codec.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RegistryValueCodec, StringsAreUtf16LeWithTerminator) {
  Bytes bytes;
  ASSERT_EQ(encode_reg_string("A\xC3\xBC", bytes), kErrorSuccess);
  // Two characters take six bytes: each unit has its low byte first, so U+00FC is FC 00, and two
  // zero bytes close the string.
  EXPECT_EQ(bytes, (Bytes{'A', 0, 0xFC, 0, 0, 0}));
  std::string text;
  ASSERT_EQ(decode_reg_string(bytes, text), kErrorSuccess);
  EXPECT_EQ(text, "A\xC3\xBC");
  ASSERT_EQ(encode_reg_string("", bytes), kErrorSuccess);
  // An empty string is still stored as its terminator. The vector held six bytes before, so this
  // also shows that encoding replaces old content.
  EXPECT_EQ(bytes, (Bytes{0, 0}));
}

TEST(RegistryValueCodec, DecodesWhatWindowsProgramsLeave) {
  struct Case {
    Bytes bytes;
    Win32Error error;
    std::string text;
  };
  // Decoding is lenient about the terminator, which may be missing or followed by more text, but
  // strict about the units: half a unit or a lone surrogate is kErrorInvalidData.
  const Case cases[] = {
      {{'a', 0, 'b', 0}, kErrorSuccess, "ab"},              // no terminator
      {{'a', 0, 0, 0, 'b', 0, 0, 0}, kErrorSuccess, "a"},   // text after the terminator
      {{}, kErrorSuccess, ""},
      {{'a', 0, 'b'}, kErrorInvalidData, ""},               // odd length
      {{0x00, 0xD8, 0, 0}, kErrorInvalidData, ""},          // unpaired surrogate
  };
  for (const Case& c : cases) {
    std::string text = "stale";
    EXPECT_EQ(decode_reg_string(c.bytes, text), c.error);
    if (c.error == kErrorSuccess) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(RegistryValueCodec, RefusesTextItCannotStore) {
  // The single byte is a marker: after three refused calls it must still be there, so a failed
  // encode leaves the output as it was.
  Bytes bytes{1};
  EXPECT_EQ(encode_reg_string(std::string("a\0b", 3), bytes), kErrorInvalidParameter);
  EXPECT_EQ(encode_reg_string("\xFF", bytes), kErrorNoUnicodeTranslation);
  // An empty entry would be stored as a bare terminator, which is also what ends the list, so a
  // reader would stop before "b".
  const std::vector<std::string> with_empty{"a", "", "b"};
  EXPECT_EQ(encode_reg_multi_string(with_empty, bytes), kErrorInvalidParameter);
  EXPECT_EQ(bytes, Bytes{1});
}

TEST(RegistryValueCodec, MultiStrings) {
  const std::vector<std::string> list{"one", "two"};
  Bytes bytes;
  ASSERT_EQ(encode_reg_multi_string(list, bytes), kErrorSuccess);
  // Each string has its own terminator and one more ends the list: 4 + 4 + 1 units, 18 bytes.
  EXPECT_EQ(bytes, (Bytes{'o', 0, 'n', 0, 'e', 0, 0, 0, 't', 0, 'w', 0, 'o', 0, 0, 0, 0, 0}));
  std::vector<std::string> back;
  ASSERT_EQ(decode_reg_multi_string(bytes, back), kErrorSuccess);
  EXPECT_EQ(back, list);
  ASSERT_EQ(encode_reg_multi_string({}, bytes), kErrorSuccess);
  EXPECT_EQ(bytes, (Bytes{0, 0}));
  ASSERT_EQ(decode_reg_multi_string(Bytes{'x', 0}, back), kErrorSuccess);  // unterminated list
  // The vector still held "one" and "two", so decoding replaces the list too.
  EXPECT_EQ(back, std::vector<std::string>{"x"});
}

TEST(RegistryValueCodec, NumbersAreLittleEndian) {
  EXPECT_EQ(encode_reg_dword(0x11223344), (Bytes{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(encode_reg_qword(0x0102030405060708), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
}

}  // namespace
}  // namespace platform
