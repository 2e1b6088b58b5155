// Character replacement and ASCII upper-casing of UTF-8 strings.
#include "common/util/text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// Checks both halves of each helper: what the call returns and what it leaves in the string.
TEST(ReplaceChar, CountsReplacements) {
  std::string path = "C:/a/b/c";
  EXPECT_EQ(ReplaceChar(path, '/', '\\'), 3u);
  EXPECT_EQ(path, "C:\\a\\b\\c");
}

TEST(ReplaceChar, WithoutTheCharacterChangesNothing) {
  std::string text = "abc";
  EXPECT_EQ(ReplaceChar(text, 'x', 'y'), 0u);
  EXPECT_EQ(text, "abc");
}

TEST(ToUpperString, OnlyAsciiLettersChange) {
  std::string out;
  // The x of 0x04c5 rises to X, while the byte pairs C3 A4 and C3 B6 come back unchanged.
  EXPECT_EQ(ToUpperString(out, "usb:0x04c5 \xC3\xA4\xC3\xB6 z"), "USB:0X04C5 \xC3\xA4\xC3\xB6 Z");
  EXPECT_EQ(ToUpperString(out, ""), "");
}

}  // namespace
}  // namespace common
