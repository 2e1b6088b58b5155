/*
 * Checks the translation between Windows paths and host paths below drive_c, in both directions,
 * together with folder creation through it. A path is first validated and normalised as text, then
 * matched against the names on disk without regard to case, and links that lead outside are
 * refused. Failures travel in the MappedPath as a Win32 code and message, and surface as an
 * exception only through value(). The tests build real folders and links under the fixture's root,
 * because case matching and link checks depend on what exists.
 */
#include "platform/files/path_mapping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::MachineRootTest;
using namespace std::string_literals;

class PathMappingTest : public MachineRootTest {
 protected:
  fs::path drive_c() const { return root().drive_c(); }
  void make_dir(const std::string& relative) { fs::create_directories(drive_c() / relative); }
  // The stream does not create folders, so the parent must have been made with make_dir first.
  void make_file(const std::string& relative) { std::ofstream(drive_c() / relative) << "x"; }
};

struct GoodCase {
  std::string windows;
  std::string host_relative;  // expected path below drive_c ("" = drive_c itself)
};

TEST_F(PathMappingTest, WellFormedPathsMapBelowDriveC) {
  // Doubled separators and single dots vanish, and .. removes the name before it as text, so x
  // need not exist in C:\a\x\..\b. Trailing dots and blanks are dropped from each name, which
  // turns "Log. " into Log and "file.txt. " into file.txt.
  const GoodCase cases[] = {
      {"C:\\", ""},
      {"c:/", ""},
      {"C:\\Log\\", "Log"},
      {"C:\\Log\\trace.log", "Log/trace.log"},
      {"c:/Log/trace.log", "Log/trace.log"},
      {"C:\\a\\\\b\\", "a/b"},
      {"C:\\a\\.\\b", "a/b"},
      {"C:\\a\\x\\..\\b", "a/b"},
      {"C:\\a\\..", ""},
      {"C:\\Log. \\file.txt. ", "Log/file.txt"},
      {"\\\\?\\C:\\Program Files (x86)\\Kestrelon", "Program Files (x86)/Kestrelon"},
      {"C:\\Users\\Ünïcödé\\Ärger", "Users/Ünïcödé/Ärger"},
  };
  for (const GoodCase& c : cases) {
    MappedPath mapped = map_windows_path(c.windows, root());
    ASSERT_TRUE(mapped.ok()) << c.windows << ": " << mapped.message();
    // Appending an empty path would add a trailing separator, and fs::path compares that as an
    // extra empty element, so the bare drive_c needs its own branch.
    fs::path expected = c.host_relative.empty() ? drive_c() : drive_c() / c.host_relative;
    EXPECT_EQ(mapped.host(), expected) << c.windows;
  }
}

struct BadCase {
  std::string windows;
  Win32Error error;
};

TEST_F(PathMappingTest, MalformedAndEscapingPathsAreRefusedWithWin32Errors) {
  // Climbing above the drive root is an error and is not clamped to the root: in C:\a\..\..\x the
  // first .. cancels a and the second has nothing left to remove. The s suffix keeps the NUL
  // inside the strings, even the one at the very end, so it reaches the check. C:relative is
  // refused because it would depend on a current folder.
  const BadCase cases[] = {
      {"C:\\..\\..", kErrorBadPathname},
      {"C:\\..", kErrorBadPathname},
      {"C:\\a\\..\\..\\x", kErrorBadPathname},
      {"C:/a/../../../etc/passwd", kErrorBadPathname},
      {"C:\\a\0b"s, kErrorInvalidName},
      {"C:\\a\\b\0"s, kErrorInvalidName},
      {"D:\\data", kErrorInvalidDrive},
      {"z:/", kErrorInvalidDrive},
      {"\\\\server\\share\\file", kErrorBadNetPath},
      {"//server/share", kErrorBadNetPath},
      {"\\\\?\\UNC\\server\\share", kErrorBadNetPath},
      {"\\\\.\\PhysicalDrive0", kErrorBadPathname},
      {"", kErrorBadPathname},
      {"relative\\file", kErrorBadPathname},
      {"\\rooted\\without\\drive", kErrorBadPathname},
      {"C:relative", kErrorBadPathname},
      {"C:", kErrorBadPathname},
      {"C:\\a\\b?c", kErrorInvalidName},
      {"C:\\a\\*.*", kErrorInvalidName},
      {"C:\\a\\b:stream", kErrorInvalidName},
      {"C:\\a\\b\x01", kErrorInvalidName},
      {"C:\\a\\...", kErrorInvalidName},
      {"C:\\a\\\xff\xfe", kErrorInvalidName},
      {"C:\\" + std::string(256, 'n'), kErrorFilenameExcedRange},
  };
  for (const BadCase& c : cases) {
    MappedPath mapped = map_windows_path(c.windows, root());
    EXPECT_FALSE(mapped.ok()) << c.windows;
    EXPECT_EQ(mapped.error(), c.error) << c.windows << ": " << mapped.message();
    // A refused mapping carries no host path, so a caller that forgets to check ok() gets an empty
    // path and not a partly mapped one.
    EXPECT_TRUE(mapped.host().empty());
    EXPECT_NE(mapped.message().find(describe_win32_error(c.error)), std::string::npos) << mapped.message();
    EXPECT_THROW((void)mapped.value(), PathMappingError);
  }
}

TEST_F(PathMappingTest, ExistingEntriesAreReusedWhateverTheirCase) {
  make_dir("Program Files/Kestrelon/DUNE9X");
  make_file("Program Files/Kestrelon/DUNE9X/HWProps.ini");
  const GoodCase cases[] = {
      {"C:\\PROGRAM FILES\\kestrelon\\dune9x\\hwprops.INI", "Program Files/Kestrelon/DUNE9X/HWProps.ini"},
      {"c:\\program files\\KESTRELON\\Dune9x", "Program Files/Kestrelon/DUNE9X"},
      // A new name keeps the case it is given, below the reused folders.
      {"C:\\program files\\kestrelon\\NewFolder\\Sub", "Program Files/Kestrelon/NewFolder/Sub"},
      // Nothing can lie below a file: the rest is taken as given.
      {"C:\\Program Files\\Kestrelon\\DUNE9X\\hwprops.ini\\More", "Program Files/Kestrelon/DUNE9X/HWProps.ini/More"},
  };
  for (const GoodCase& c : cases) {
    MappedPath mapped = map_windows_path(c.windows, root());
    ASSERT_TRUE(mapped.ok()) << mapped.message();
    EXPECT_EQ(mapped.host(), drive_c() / c.host_relative) << c.windows;
  }
}

TEST_F(PathMappingTest, ExactSpellingWinsAndOtherwiseTheChoiceIsStable) {
  make_dir("dir/Name");
  make_dir("dir/NAME");
  EXPECT_EQ(map_windows_path("C:\\dir\\NAME", root()).host(), drive_c() / "dir/NAME");
  EXPECT_EQ(map_windows_path("C:\\dir\\Name", root()).host(), drive_c() / "dir/Name");
  // Neither folder matches exactly here. The answer must not depend on the order in which the
  // directory is listed, and NAME is the one that sorts first by byte value.
  EXPECT_EQ(map_windows_path("C:\\dir\\name", root()).host(), drive_c() / "dir/NAME");
}

TEST_F(PathMappingTest, LinksLeadingOutOfDriveCAreRefused) {
  make_dir("inside/target");
  fs::create_directory_symlink("/etc", drive_c() / "outside");
  fs::create_symlink("/etc/passwd", drive_c() / "passwd");
  fs::create_symlink("/nonexistent-dune9x/x", drive_c() / "dangling");
  // From drive_c/inside, the first .. reaches drive_c and the second its parent, so this relative
  // link escapes just as the absolute ones do. The alias link below stays inside and is allowed.
  // The dangling link is refused too, although its target does not exist, since creating through
  // it would write outside.
  fs::create_directory_symlink("../../", drive_c() / "inside/up");
  fs::create_directory_symlink("target", drive_c() / "inside/alias");
  const BadCase refused[] = {
      {"C:\\outside", kErrorAccessDenied},
      {"C:\\OUTSIDE\\passwd", kErrorAccessDenied},
      {"C:\\passwd", kErrorAccessDenied},
      {"C:\\dangling", kErrorAccessDenied},
      {"C:\\inside\\up\\machine.db", kErrorAccessDenied},
  };
  for (const BadCase& c : refused) {
    MappedPath mapped = map_windows_path(c.windows, root());
    EXPECT_EQ(mapped.error(), c.error) << c.windows << ": " << mapped.message();
  }
  MappedPath inside = map_windows_path("C:\\Inside\\Alias\\file.txt", root());
  ASSERT_TRUE(inside.ok()) << inside.message();
  EXPECT_EQ(inside.host(), drive_c() / "inside/alias/file.txt");
}

TEST_F(PathMappingTest, CurrentRootComesFromTheEnvironment) {
  MappedPath mapped = map_windows_path("C:\\Log\\x.log");
  ASSERT_TRUE(mapped.ok());
  EXPECT_EQ(mapped.host(), drive_c() / "Log/x.log");
}

TEST_F(PathMappingTest, HostPathsMapBackToWindowsPaths) {
  EXPECT_EQ(host_to_windows_path(drive_c(), root()), "C:\\");
  EXPECT_EQ(host_to_windows_path(drive_c() / "Log" / "a.log", root()), "C:\\Log\\a.log");
  // The dots are resolved as text, so neither Log nor b has to exist.
  EXPECT_EQ(host_to_windows_path(drive_c() / "Log/./b/../a.log", root()), "C:\\Log\\a.log");
  EXPECT_EQ(host_to_windows_path(drive_c() / "Log/", root()), "C:\\Log");
  EXPECT_EQ(host_to_windows_path(root().directory() / "machine.db", root()), std::nullopt);
  EXPECT_EQ(host_to_windows_path("/etc/passwd", root()), std::nullopt);
  // This sibling's name begins with drive_c, so a plain string prefix test would accept it; the
  // comparison has to go by whole components. The two names after it are refused because a
  // backslash or colon cannot be part of a Windows file name.
  EXPECT_EQ(host_to_windows_path(drive_c() / "../drive_c_other", root()), std::nullopt);
  EXPECT_EQ(host_to_windows_path(drive_c() / "bad\\name", root()), std::nullopt);
  EXPECT_EQ(host_to_windows_path(drive_c() / "bad:name", root()), std::nullopt);
}

TEST_F(PathMappingTest, RoundTripKeepsTheCaseOnDisk) {
  make_dir("ProgramData/Kestrelon");
  MappedPath mapped = map_windows_path("c:\\programdata\\KESTRELON\\New.txt", root());
  ASSERT_TRUE(mapped.ok());
  EXPECT_EQ(host_to_windows_path(mapped.host(), root()), "C:\\ProgramData\\Kestrelon\\New.txt");
}

TEST(PathNormalisation, GivesTheCanonicalWindowsSpelling) {
  EXPECT_EQ(normalize_windows_path("c:/a//b/./c/../d/"), "C:\\a\\b\\d\\");
  EXPECT_EQ(normalize_windows_path("C:\\"), "C:\\");
  EXPECT_EQ(normalize_windows_path("C:\\a\\.."), "C:\\");
  Win32Error error = kErrorSuccess;
  EXPECT_EQ(normalize_windows_path("C:\\..\\x", &error), std::nullopt);
  EXPECT_EQ(error, kErrorBadPathname);
}

TEST_F(PathMappingTest, CreateDirectoriesMakesPrivateFoldersAndReusesExistingOnes) {
  make_dir("ProgramData");
  ASSERT_EQ(create_windows_directories("C:\\PROGRAMDATA\\Kestrelon\\Diagnostics\\LOGDATA", root()), kErrorSuccess);
  const fs::path created = drive_c() / "ProgramData/Kestrelon/Diagnostics/LOGDATA";
  EXPECT_TRUE(fs::is_directory(created));
  EXPECT_FALSE(fs::exists(drive_c() / "PROGRAMDATA"));
  // Walks up from LOGDATA through Diagnostics to Kestrelon, the three folders the call had to
  // create. ProgramData is left out because make_dir made it with the default mode, which the call
  // does not change.
  for (fs::path p = created; p != drive_c() / "ProgramData"; p = p.parent_path()) {
    struct stat info {};
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IWOTH, 0u) << p;
    EXPECT_EQ(info.st_mode & S_IROTH, 0u) << p;
  }
  EXPECT_EQ(create_windows_directories("c:\\programdata\\kestrelon", root()), kErrorSuccess);
}

TEST_F(PathMappingTest, CreateDirectoriesReportsFilesInTheWayAndBadPaths) {
  make_dir("a");
  make_file("a/file");
  // The position of the file decides the code: as the last name it is already there under the
  // wrong type, while in the middle it means the path cannot continue. The match ignores case, so
  // FILE meets file.
  EXPECT_EQ(create_windows_directories("C:\\a\\FILE", root()), kErrorAlreadyExists);
  EXPECT_EQ(create_windows_directories("C:\\a\\file\\sub", root()), kErrorPathNotFound);
  EXPECT_EQ(create_windows_directories("C:\\..\\escape", root()), kErrorBadPathname);
  EXPECT_FALSE(fs::exists(root().directory() / "escape"));
}

}  // namespace
}  // namespace platform
