// Wildcard searches of a folder, with "." and ".." as Windows lists them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/files/file_attributes.h"
#include "platform/files/file_handle.h"
#include "platform/files/file_search.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

class FileSearchTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(create_windows_directories("C:\\Temp\\Sub", root()), kErrorSuccess);
    // The names differ in letter case, in a leading "_" or ".", and in having no dot or two, so
    // that each pattern below has near misses to leave out.
    for (const char* name : {"DUNE9XHK_0000_0.exe", "dune9xhk_0001_1.EXE", "_ISIS.DS", "_Kes.dll", ".settings",
                             "README", "a.b.c"}) {
      FileHandle file;
      ASSERT_EQ(FileHandle::open(std::string("C:\\Temp\\") + name, kGenericWrite, 0, CreationDisposition::CreateNew,
                                 file),
                kErrorSuccess);
    }
  }
  // `error` gets only the result of the first call; a failed search gives an empty list. The end
  // of a search that began well is not reported.
  std::vector<std::string> names(std::string_view pattern, Win32Error* error = nullptr) {
    std::vector<std::string> found;
    FileSearch search;
    FindData data;
    Win32Error first = FileSearch::first(pattern, search, data);
    if (error != nullptr) *error = first;
    if (first != kErrorSuccess) return found;
    // The first call already filled `data` with a match, so it is stored before next() is asked.
    do {
      found.push_back(data.name);
    } while (search.next(data) == kErrorSuccess);
    return found;
  }
};

TEST_F(FileSearchTest, Patterns) {
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  // "*.*" also lists README, which has no dot, and "*.c" finds a.b.c because the star may span
  // "a.b". The whole list is compared, so order and stored letter case count too.
  const Case cases[] = {
      // Upper-cased name order, as the file system lists: "_" after the letters.
      {"C:\\Temp\\*.*", {".", "..", ".settings", "a.b.c", "DUNE9XHK_0000_0.exe", "dune9xhk_0001_1.EXE", "README",
                         "Sub", "_ISIS.DS", "_Kes.dll"}},
      {"C:\\Temp\\DUNE9XHK_*.EXE", {"DUNE9XHK_0000_0.exe", "dune9xhk_0001_1.EXE"}},
      {"C:\\temp\\_*.DS", {"_ISIS.DS"}},
      {"C:\\Temp\\_*.DLL", {"_Kes.dll"}},
      {"C:\\Temp\\DUNE9XHK_000?_0.exe", {"DUNE9XHK_0000_0.exe"}},
      {"C:\\Temp\\readme", {"README"}},
      {"C:\\Temp\\*.c", {"a.b.c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(names(c.pattern), c.names);
  }
}

TEST_F(FileSearchTest, AttributesAndErrors) {
  FileSearch search;
  FindData data;
  // "S*" must not find ".settings", whose first character is the dot; the end right after "Sub"
  // proves it is the only match.
  ASSERT_EQ(FileSearch::first("C:\\Temp\\S*", search, data), kErrorSuccess);
  EXPECT_EQ(data.name, "Sub");
  EXPECT_EQ(data.attributes, kFileAttributeDirectory);
  EXPECT_EQ(search.next(data), kErrorNoMoreFiles);

  // Three failures are told apart: a folder without a match, a missing folder, and a pattern with
  // a character that names cannot have.
  Win32Error error = kErrorSuccess;
  names("C:\\Temp\\*.none", &error);
  EXPECT_EQ(error, kErrorFileNotFound);
  names("C:\\Missing\\*.*", &error);
  EXPECT_EQ(error, kErrorPathNotFound);
  names("C:\\Temp\\a|b", &error);
  EXPECT_EQ(error, kErrorInvalidName);
  // The drive's root has no "." or "..".
  std::vector<std::string> top = names("C:\\*");
  // An exact comparison, so a "." or ".." in the answer would fail it.
  EXPECT_EQ(top, std::vector<std::string>{"Temp"});
}

TEST(WildcardTest, Matching) {
  EXPECT_TRUE(matches_wildcard("*.*", "noext"));
  // The first star takes "xx" and the second "yy", with letter case ignored. Without the last "c"
  // the next line has nothing left for the pattern's "C".
  EXPECT_TRUE(matches_wildcard("A*B*C", "axxbyyc"));
  EXPECT_FALSE(matches_wildcard("A*B*C", "axxbyy"));
  // "é" and "É" are two bytes each and differ in the second, so the match needs case folding
  // beyond ASCII.
  EXPECT_TRUE(matches_wildcard("?\xC3\xA9", "x\xC3\x89"));  // "?é" against "xÉ"
  // Each "?" needs a character of its own; one character cannot serve two.
  EXPECT_FALSE(matches_wildcard("??", "x"));
}

}  // namespace
}  // namespace platform
