/*
 * Pins down case-blind comparison for ASCII, Latin and Cyrillic text, and that invalid UTF-8 bytes
 * are never treated as equal.
 */
#include "platform/text/case_fold.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CaseFold, ComparesAsciiAndUnicodeWithoutCase) {
  EXPECT_TRUE(iequals("Software\\Pelmoria", "SOFTWARE\\pelmoria"));
  EXPECT_TRUE(iequals("gr\xC3\xBC\xC3\x9F", "GR\xC3\x9C\xC3\x9F"));  // u-umlaut folds; sharp s stays one letter
  EXPECT_TRUE(iequals("\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90"));      // Cyrillic
  EXPECT_FALSE(iequals("DeviceID", "DeviceIDs"));
  EXPECT_FALSE(iequals("a", "b"));
}

TEST(CaseFold, InvalidBytesStayDistinct) {
  EXPECT_FALSE(iequals("\xFF", "\xFE"));
  // Folding goes to upper case, while the invalid byte passes through unchanged.
  EXPECT_EQ(fold_case("a\xFF"), "A\xFF");
}

}  // namespace
}  // namespace platform
