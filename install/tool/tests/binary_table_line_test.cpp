// BinaryTablePaths.ini lines: splitting, skipped lines, names that would
// leave their folder, and use-count types.
#include "install/tool/binary_table_line.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_machine_root.h"

namespace installer {
namespace {

using LineParsing = platform::testing::MachineRootTest;

TEST_F(LineParsing, SplitsSourceFolderSubFoldersNameAndType) {
  struct Case {
    const char* line;
    const char* base;
    const char* sub;
    const char* dest;
    const char* type;
  };
  const Case cases[] = {
      {"DUNE9XHK.exe=38\\Kestrelon\\DUNE9X\\DUNE9XHK.exe,HALService", "C:\\Program Files\\", "Kestrelon\\DUNE9X\\",
       "DUNE9XHK.exe", "HALService"},
      {"a.dll=37\\b.dll", "C:\\Windows\\System32\\", "", "b.dll", ""},
      {"a.dll=43\\Kestrelon\\a.dll,COMDLL,extra", "C:\\Program Files\\Common Files\\", "Kestrelon\\", "a.dll",
       "COMDLL,extra"},
      {"My File.ds=36\\twain_32\\My File.ds,TWAINDS", "C:\\Windows\\", "twain_32\\", "My File.ds", "TWAINDS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<BinaryTablePathsLine> entry = ParseBinaryTablePathsLine(c.line, true);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->base_folder, c.base);
    EXPECT_EQ(entry->sub_folders, c.sub);
    EXPECT_EQ(entry->dest_name, c.dest);
    EXPECT_EQ(entry->type, c.type);
    EXPECT_EQ(entry->dest_path(), std::string(c.base) + c.sub + c.dest);
  }
}

TEST_F(LineParsing, SkipsMalformedLinesAndNamesThatLeaveTheirFolder) {
  for (const char* line : {
           "no equals sign",                         // no "="
           "a.dll=43",                               // no backslash
           "a.dll=4242\\a.dll",                      // a CSIDL with no folder
           "a.dll=x43\\a.dll",                       // not a number
           "a.dll=\\a.dll",                          // no CSIDL at all
           "=43\\a.dll",                             // empty source name
           "a.dll=43\\Kestrelon\\",                  // empty destination name
           "a.dll=43\\..\\..\\Windows\\win.ini",     // ".." climbs out
           "a.dll=43\\Kestrelon\\..",                // ".." as the name
           "..\\..\\secret=43\\Kestrelon\\a.dll",     // source outside the tool's folder
           "a/b.dll=43\\Kestrelon\\a.dll",           // separator in the source
           "a.dll=43\\Kestrelon\\C:\\a.dll",         // a drive inside
           "a.dll=43\\Kestrelon\\x/..\\a.dll",       // forward slash inside a folder
           "a.dll=43\\Kestrelon\\\\a.dll",           // an empty folder level
           "a.dll=43\\Kestrelon\\*.dll",             // a wildcard
           "a.dll=43\\Kestrelon\\...\\a.dll",        // dots Windows drops: the folder above
           "a.dll=43\\Kestrelon\\. .\\a.dll",
           "a.dll=43\\Kestrelon\\a.dll ",          // a trailing blank
       }) {
    EXPECT_FALSE(ParseBinaryTablePathsLine(line, true)) << line;
  }
}

TEST_F(LineParsing, UseCountTypeFollowsTheFolderAndTheWindows) {
  struct Case {
    const char* line;
    bool is64;
    int type;
  };
  const Case cases[] = {
      {"a.dll=43\\K\\a.dll", true, 2},  {"a.dll=43\\K\\a.dll", false, 1}, {"a.dll=44\\K\\a.dll", true, 1},
      {"a.dll=44\\K\\a.dll", false, 0}, {"a.dll=38\\K\\a.dll", true, 0},  {"a.dll=37\\a.dll", false, 0},
  };
  for (const Case& c : cases) {
    const std::optional<BinaryTablePathsLine> entry = ParseBinaryTablePathsLine(c.line, c.is64);
    ASSERT_TRUE(entry) << c.line;
    EXPECT_EQ(entry->use_count_type, c.type) << c.line << " is64=" << c.is64;
  }
  EXPECT_EQ(ParseBinaryTablePathsLine("a.dll=43\\K\\a.dll", true, false)->use_count_type, 0);
}

}  // namespace
}  // namespace installer
