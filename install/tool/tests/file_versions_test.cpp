// Which version wins: the table of source and destination versions.
#include "install/tool/file_versions.h"

#include <gtest/gtest.h>

#include "install/tool/tests/installer_fixture.h"

namespace installer {
namespace {

// Checks the comparison that decides whether a destination file is kept, by writing pairs of
// stamped files under C:\src and C:\dst. One test runs a table of version pairs, the other shows
// that equal versions count for modules only when the name ends in .dll or .exe. This function is
// the callback both comparisons take, and it discards its arguments.
void Quiet(const char*, ...) {}

using Versions = testing::InstallerTest;

TEST_F(Versions, TableOfSourceAndDestination) {
  struct Case {
    const char* source;  // "" = no version resource
    const char* dest;    // "" = no version; nullptr = no file
    bool keep_dest;
  };
  // Fields compare as numbers: 3 against 10 keeps the destination, though as text "3" sorts after
  // "10". Absent fields count as zero, so "2, 0" equals "2, 0, 0, 0".
  const Case cases[] = {
      {"2, 0, 0, 5", "2, 0, 0, 5", true},   {"2, 1, 0, 0", "2, 0, 9, 9", false}, {"2, 0, 0, 4", "2, 0, 0, 5", true},
      {"2, 0, 0, 5", "2, 0, 0, 4", false},  {"3, 0, 0, 0", "10, 0, 0, 0", true}, {"2,0,0,5", "2, 0, 0, 5", true},
      {"2, 0, 0, 5", "", false},            {"", "2, 0, 0, 5", false},           {"2, 0, 0, 5", nullptr, false},
      {"2, 0", "2, 0, 0, 0", true},         {"1, 0, 0, 1", "X, X, X, X", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " / " + (c.dest ? c.dest : "(none)"));
    WriteVersionedFile("C:\\src\\a.dll", c.source);
    if (c.dest) {
      WriteVersionedFile("C:\\dst\\a.dll", c.dest);
    } else {
      // Earlier rows leave a.dll behind, so it has to go before the row without a destination.
      std::filesystem::remove(root().drive_c() / "dst" / "a.dll");
    }
    EXPECT_EQ(CompareFileVersions("C:\\src\\a.dll", "C:\\dst\\a.dll", &Quiet), c.keep_dest);
  }
}

TEST_F(Versions, ModulesOnlyForDllAndExeNames) {
  for (const char* name : {"a.dll", "A.DLL", "b.Exe"}) {
    WriteVersionedFile(std::string("C:\\src\\") + name, "1, 0, 0, 0");
    WriteVersionedFile(std::string("C:\\dst\\") + name, "1, 0, 0, 0");
    EXPECT_TRUE(CompareModuleVersions(std::string("C:\\src\\") + name, std::string("C:\\dst\\") + name, &Quiet)) << name;
  }
  for (const char* name : {"a.ds", "a.chm", "dll"}) {
    WriteVersionedFile(std::string("C:\\src\\") + name, "1, 0, 0, 0");
    WriteVersionedFile(std::string("C:\\dst\\") + name, "1, 0, 0, 0");
    EXPECT_FALSE(CompareModuleVersions(std::string("C:\\src\\") + name, std::string("C:\\dst\\") + name, &Quiet)) << name;
  }
}

}  // namespace
}  // namespace installer
