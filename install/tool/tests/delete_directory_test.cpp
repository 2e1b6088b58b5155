// DeleteDirectory: with and without subfolders, links inside and in place of
// the folder, hidden names; and the listing for the log.
#include "install/tool/delete_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "install/tool/tests/installer_fixture.h"
#include "platform/files/file_handle.h"
#include "platform/files/path_mapping.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

// Runs DeleteDirectory on a simulated machine: each test writes a small tree by Windows path,
// deletes it and checks what is left. Host gives the real path behind a Windows path, for the
// tests that make links or folders directly with std::filesystem. Fill builds the tree, with files
// at three depths, that the table and the file-in-use test start from.
class DeleteDirectoryTest : public testing::InstallerTest {
 protected:
  fs::path Host(std::string_view path) const { return platform::map_windows_path(path).value(); }
  void Fill() {
    WriteText("C:\\Victim\\a.txt", "a");
    WriteText("C:\\Victim\\.hidden", "h");
    WriteText("C:\\Victim\\Sub\\b.txt", "b");
    WriteText("C:\\Victim\\Sub\\Deeper\\c.txt", "c");
  }
};

TEST_F(DeleteDirectoryTest, Table) {
  struct Case {
    bool subdirectories;
    bool folder_left;
    bool sub_left;
  };
  // The first case removes the whole tree, so Fill has to build it again for the second. With
  // false only the files directly in the folder go; Sub and everything below it stay.
  for (const Case& c : {Case{true, false, false}, Case{false, true, true}}) {
    SCOPED_TRACE(c.subdirectories);
    Fill();
    // The folder was created as Victim, so this also shows that the path is matched without regard
    // to case.
    EXPECT_EQ(DeleteDirectory("C:\\victim", c.subdirectories), platform::kErrorSuccess);
    EXPECT_EQ(Exists("C:\\Victim"), c.folder_left);
    EXPECT_EQ(Exists("C:\\Victim\\Sub\\Deeper\\c.txt"), c.sub_left);
    EXPECT_FALSE(Exists("C:\\Victim\\a.txt"));
    EXPECT_FALSE(Exists("C:\\Victim\\.hidden"));  // a dot name is a file like any other
  }
  // A folder that is not there, or a path that climbs above the drive, is reported as success.
  EXPECT_EQ(DeleteDirectory("C:\\Missing", true), platform::kErrorSuccess);
  EXPECT_EQ(DeleteDirectory("C:\\..\\..\\etc", true), platform::kErrorSuccess);
}

TEST_F(DeleteDirectoryTest, LinksAreRemovedNeverFollowed) {
  WriteText("C:\\Precious\\keep.txt", "keep");
  WriteText("C:\\Victim\\a.txt", "a");
  fs::create_directory_symlink(Host("C:\\Precious"), Host("C:\\Victim") / "folder_link");
  fs::create_symlink(Host("C:\\Precious\\keep.txt"), Host("C:\\Victim") / "file_link");
  // A link in the folder's own place.
  fs::create_directory_symlink(Host("C:\\Precious"), Host("C:\\") / "LinkedModel");

  DeleteDirectory("C:\\Victim", true);
  DeleteDirectory("C:\\LinkedModel", true);
  EXPECT_FALSE(Exists("C:\\Victim"));
  EXPECT_FALSE(Exists("C:\\LinkedModel"));
  // Three routes lead to this file: the folder link and the file link inside Victim, and
  // LinkedModel, which is itself a link handed to DeleteDirectory.
  EXPECT_EQ(ReadText("C:\\Precious\\keep.txt"), "keep");
}

TEST_F(DeleteDirectoryTest, FileInUseKeepsItsFolder) {
  Fill();
  platform::FileHandle held;
  // The 0 shares the file with nobody, so b.txt can't be deleted while the handle is open.
  ASSERT_EQ(platform::FileHandle::open("C:\\Victim\\Sub\\b.txt", platform::kGenericRead, 0,
                                       platform::CreationDisposition::OpenExisting, held),
            platform::kErrorSuccess);
  DeleteDirectory("C:\\Victim", true);
  EXPECT_TRUE(Exists("C:\\Victim\\Sub\\b.txt"));
  // One file that can't go does not stop the rest: Deeper and a.txt are deleted, and b.txt stays
  // with the folders above it. Once the handle is closed, a second call finishes the job.
  EXPECT_FALSE(Exists("C:\\Victim\\Sub\\Deeper"));
  EXPECT_FALSE(Exists("C:\\Victim\\a.txt"));
  held.close();
  DeleteDirectory("C:\\Victim", true);
  EXPECT_FALSE(Exists("C:\\Victim"));
}

TEST_F(DeleteDirectoryTest, DumpListsEveryEntry) {
  WriteText("C:\\Kestrelon\\a.txt", "a");
  fs::create_directories(Host("C:\\Kestrelon") / "Other");
  DumpDirContent("C:\\Kestrelon");
  const std::string log = Log("DifXActions.log");
  // Each entry's line ends in eight hex digits: 00000010 for the folder itself and for Other,
  // 00000080 for the plain file.
  for (const char* line : {"DumpDirContent: 'C:\\Kestrelon'", "DumpDirContent: 'C:\\Kestrelon\\.' 00000010",
                           "DumpDirContent: 'C:\\Kestrelon\\a.txt' 00000080",
                           "DumpDirContent: 'C:\\Kestrelon\\Other' 00000010"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace installer
