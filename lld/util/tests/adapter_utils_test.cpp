// File versions, ANSI conversion and C-locale doubles.
#include "lld/util/adapter_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/files/file_version.h"
#include "platform/modules/module_loader.h"
#include "platform/testing/comma_locale.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

// Stamps this test binary with a version, which the first test reads back from an installed copy.
DUNE9X_FILE_VERSION("2, 5, 0, 17");

namespace lld {
namespace {

using FileVersions = platform::testing::MachineRootTest;

TEST_F(FileVersions, StampedFileNamedByItsWindowsPath) {
  // The address of a static leads to the file that contains it, here the test binary.
  static const int kHere = 0;
  platform::testing::install_file(root(), *platform::host_file_containing(&kHere),
                                  "C:\\Windows\\twain_64\\scanner.ds");
  EXPECT_EQ(GetFileVersionString("C:\\Windows\\twain_64\\scanner.ds"), "2, 5, 0, 17");
  // Differs from the installed path only in case, and must still find the file.
  EXPECT_EQ(GetFileVersionString("c:\\WINDOWS\\TWAIN_64\\SCANNER.DS"), "2, 5, 0, 17");
}

TEST_F(FileVersions, MissingVersionPathOrFileGivesPlaceholders) {
  std::ofstream(root().drive_c() / "plain.txt") << "text";
  // In turn: a file with no version, a missing file, a drive other than C, a relative path, no
  // path, and one that climbs above the root.
  for (const char* path : {"C:\\plain.txt", "C:\\missing.dll", "D:\\other.dll", "relative.dll", "", "C:\\..\\..\\x"}) {
    EXPECT_EQ(GetFileVersionString(path), "X, X, X, X") << path;
  }
}

TEST(AdapterUtils, WideToAnsi) {
  EXPECT_EQ(WideToAnsi(u"K\u00f6ln"), "K\xC3\xB6ln");
  // The view is five units long, but conversion ends at the NUL inside it.
  EXPECT_EQ(WideToAnsi(std::u16string_view(u"ab\0cd", 5)), "ab");
  // A low surrogate with no partner voids the whole text, even the 'a' before it.
  const char16_t lone[] = {u'a', 0xDC00};
  EXPECT_EQ(WideToAnsi(std::u16string_view(lone, 2)), "");
}

TEST(AdapterUtils, StrToDoubleCIgnoresTheUserLocale) {
  platform::testing::CommaDecimalLocale comma;
  ASSERT_TRUE(comma.ok());
  EXPECT_DOUBLE_EQ(std::strtod("1,5", nullptr), 1.5);  // the comma locale is in force

  EXPECT_DOUBLE_EQ(StrToDoubleC(u"1.5"), 1.5);
  EXPECT_DOUBLE_EQ(StrToDoubleC(u"1,5"), 1.0);  // a comma ends the number
  // Leading blanks are skipped, -2.25 times ten gives -22.5, and the x ends the number.
  EXPECT_DOUBLE_EQ(StrToDoubleC(u"  -2.25e1x"), -22.5);
  EXPECT_DOUBLE_EQ(StrToDoubleC(u"abc"), 0.0);
  EXPECT_DOUBLE_EQ(StrToDoubleC(u""), 0.0);
  EXPECT_DOUBLE_EQ(StrToDoubleC(nullptr), 0.0);
  EXPECT_DOUBLE_EQ(StrToDoubleC(u"3.5\u00e9"), 3.5);
}

}  // namespace
}  // namespace lld
