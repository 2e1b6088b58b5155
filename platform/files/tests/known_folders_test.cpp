/*
 * Checks how folder identifiers become Windows paths and, below the fixture's root, host folders.
 * A CSIDL number is turned into a KnownFolder, which together with a bitness gives the path;
 * mapping and creation then build on that path. Two pieces of process-wide state feed the results,
 * the USERNAME variable and the process bitness, so the tests that set them put them back to unset
 * and X64. The WOW64 redirection of system paths is tested apart from the folder table.
 */
#include "platform/files/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::MachineRootTest;

struct FolderCase {
  int csidl;
  KnownFolder folder;
  const char* x64;
  const char* x86;
};

class KnownFoldersTest : public MachineRootTest {
 protected:
  // Per-user folders take the profile name from this variable, so fixing it makes the expected
  // paths independent of the account running the tests. The space in the name must pass through
  // unchanged.
  void SetUp() override { ::setenv("USERNAME", "Scanner User", 1); }
  void TearDown() override { ::unsetenv("USERNAME"); }
};

TEST_F(KnownFoldersTest, CsidlFoldersPerBitness) {
  // Only the two Program Files entries without an X86 suffix differ by bitness. System stays
  // System32 even for X86, because redirecting to SysWOW64 is the job of wow64_redirect and not of
  // this lookup.
  const FolderCase cases[] = {
      {0x24, KnownFolder::Windows, "C:\\Windows", "C:\\Windows"},
      {0x25, KnownFolder::System, "C:\\Windows\\System32", "C:\\Windows\\System32"},
      {0x29, KnownFolder::SystemX86, "C:\\Windows\\SysWOW64", "C:\\Windows\\SysWOW64"},
      {0x26, KnownFolder::ProgramFiles, "C:\\Program Files", "C:\\Program Files (x86)"},
      {0x2a, KnownFolder::ProgramFilesX86, "C:\\Program Files (x86)", "C:\\Program Files (x86)"},
      {0x2b, KnownFolder::ProgramFilesCommon, "C:\\Program Files\\Common Files",
       "C:\\Program Files (x86)\\Common Files"},
      {0x2c, KnownFolder::ProgramFilesCommonX86, "C:\\Program Files (x86)\\Common Files",
       "C:\\Program Files (x86)\\Common Files"},
      {0x23, KnownFolder::CommonAppData, "C:\\ProgramData", "C:\\ProgramData"},
      {0x2e, KnownFolder::CommonDocuments, "C:\\Users\\Public\\Documents", "C:\\Users\\Public\\Documents"},
      {0x1c, KnownFolder::LocalAppData, "C:\\Users\\Scanner User\\AppData\\Local",
       "C:\\Users\\Scanner User\\AppData\\Local"},
  };
  for (const FolderCase& c : cases) {
    EXPECT_EQ(known_folder_from_csidl(c.csidl), c.folder) << c.csidl;
    // The create flag is a high bit added to the number, so it has to be masked off before the
    // lookup: 0x8024 must still mean the folder of 0x24.
    EXPECT_EQ(known_folder_from_csidl(c.csidl | 0x8000), c.folder) << "CSIDL_FLAG_CREATE " << c.csidl;
    EXPECT_EQ(csidl_of(c.folder), c.csidl);
    EXPECT_EQ(known_folder_path(c.folder, Bitness::X64), c.x64);
    EXPECT_EQ(known_folder_path(c.folder, Bitness::X86), c.x86);
    EXPECT_EQ(known_folder_path_from_csidl(c.csidl, Bitness::X64), c.x64);
    EXPECT_EQ(known_folder_path_from_csidl(c.csidl, Bitness::X86), c.x86);
  }
}

TEST_F(KnownFoldersTest, UnknownCsidlHasNoPath) {
  for (int csidl : {0x00, 0x05, 0x1a, 0x27, 0x2d, 0x3b, 0xff, -1}) {
    EXPECT_EQ(known_folder_from_csidl(csidl), std::nullopt) << csidl;
    EXPECT_EQ(known_folder_path_from_csidl(csidl), std::nullopt) << csidl;
  }
}

TEST_F(KnownFoldersTest, TempAndLogEndInABackslash) {
  // These two end in a backslash, unlike the CSIDL folders above, so a caller may append a file
  // name directly. They have no CSIDL number to map back to.
  EXPECT_EQ(known_folder_path(KnownFolder::Temp), "C:\\Users\\Scanner User\\AppData\\Local\\Temp\\");
  EXPECT_EQ(known_folder_path(KnownFolder::Log), "C:\\Log\\");
  EXPECT_EQ(csidl_of(KnownFolder::Temp), std::nullopt);
  EXPECT_EQ(csidl_of(KnownFolder::Log), std::nullopt);
}

TEST_F(KnownFoldersTest, DefaultBitnessIsTheProcessBitness) {
  EXPECT_EQ(known_folder_path(KnownFolder::ProgramFiles), "C:\\Program Files");
  set_process_bitness(Bitness::X86);
  EXPECT_EQ(known_folder_path(KnownFolder::ProgramFiles), "C:\\Program Files (x86)");
  EXPECT_EQ(known_folder_path_from_csidl(0x2b), "C:\\Program Files (x86)\\Common Files");
  // The bitness is global to the process. Leaving X86 set would change the default paths seen by
  // later tests, including the first check of this one when it is repeated.
  set_process_bitness(Bitness::X64);
}

TEST_F(KnownFoldersTest, FoldersMapAndCreateUnderTheRoot) {
  ASSERT_EQ(create_known_folder(KnownFolder::ProgramFilesCommonX86, root()), kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(root().drive_c() / "Program Files (x86)/Common Files"));
  ASSERT_EQ(create_known_folder(KnownFolder::Log, root()), kErrorSuccess);
  MappedPath log = known_folder_host_path(KnownFolder::Log, root());
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log.host(), root().drive_c() / "Log");
  EXPECT_TRUE(fs::is_directory(log.host()));
  // Mapping does not need the folder to exist: this one is not created here, yet its host path is
  // given.
  EXPECT_EQ(known_folder_host_path(KnownFolder::LocalAppData, root()).host(),
            root().drive_c() / "Users/Scanner User/AppData/Local");
}

TEST(CurrentUserName, FallsBackToTheLoginName) {
  ::unsetenv("USERNAME");
  EXPECT_FALSE(current_user_name().empty());
  ::setenv("USERNAME", "Someone", 1);
  EXPECT_EQ(current_user_name(), "Someone");
  ::unsetenv("USERNAME");
}

struct RedirectCase {
  const char* path;
  const char* x86;
};

TEST(Wow64Redirect, SystemFolderGoesToSysWow64ForX86Only) {
  // Matching ignores case and works on whole path components, so System32x is left alone. Under
  // System32, drivers\x.sys is redirected but drivers\etc and spool are exempt. Sysnative goes the
  // other way and gives an X86 process the real System32. The matched prefix comes back in its
  // standard spelling, while the rest keeps its own.
  const RedirectCase cases[] = {
      {"C:\\Windows\\System32", "C:\\Windows\\SysWOW64"},
      {"c:/windows/system32/DUNE9X.DLL", "C:\\Windows\\SysWOW64\\DUNE9X.DLL"},
      {"C:\\WINDOWS\\SYSTEM32\\drivers\\x.sys", "C:\\Windows\\SysWOW64\\drivers\\x.sys"},
      {"C:\\Windows\\System32\\drivers\\etc\\hosts", "C:\\Windows\\System32\\drivers\\etc\\hosts"},
      {"C:\\Windows\\System32\\spool\\x", "C:\\Windows\\System32\\spool\\x"},
      {"C:\\Windows\\Sysnative\\DUNE9X.DLL", "C:\\Windows\\System32\\DUNE9X.DLL"},
      {"C:\\Windows\\System32x\\a", "C:\\Windows\\System32x\\a"},
      {"C:\\Program Files\\a", "C:\\Program Files\\a"},
  };
  for (const RedirectCase& c : cases) {
    EXPECT_EQ(wow64_redirect(c.path, Bitness::X86), c.x86) << c.path;
    EXPECT_EQ(wow64_redirect(c.path, Bitness::X64), normalize_windows_path(c.path)) << c.path;
  }
  EXPECT_EQ(wow64_redirect("D:\\x", Bitness::X86), "D:\\x");
}

}  // namespace
}  // namespace platform
