// Folder deletion: subfolders kept or removed, dot names, read-only files, links, failures logged.
#include "install/custom_actions/toolbox/delete_directory.h"

#include "install/custom_actions/toolbox/tests/toolbox_fixture.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_handle.h"

namespace custom_actions {
namespace {

// Stands in for the trace log and drops its arguments, so a test can see that nothing reaches the
// normal log.
void Quiet(const char*, ...) {}

// The tree mixes a read-only file, a dot file, a plain subfolder and a dot folder. Names that
// merely begin with a dot must not be mistaken for the "." and ".." entries of a listing.
class DeleteDirectoryTest : public testing::ToolboxTest {
 protected:
  void SetUp() override {
    ToolboxTest::SetUp();
    write("C:\\Tmp\\Install\\tool.exe", "x");
    write("C:\\Tmp\\Install\\.settings", "x");
    write("C:\\Tmp\\Install\\Sub\\nested.dll", "x");
    write("C:\\Tmp\\Install\\.hidden\\inner.txt", "x");
    ASSERT_EQ(platform::set_file_attributes("C:\\Tmp\\Install\\tool.exe", platform::kFileAttributeReadOnly),
              platform::kErrorSuccess);
  }
};

// The read-only tool.exe has to go as well, so the attribute must not stop the deletion. The
// folder itself stays because it still holds its subfolders.
TEST_F(DeleteDirectoryTest, WithoutRecursionFilesGoFoldersStay) {
  DeleteDirectory("C:\\Tmp\\Install", false);
  EXPECT_FALSE(exists("C:\\Tmp\\Install\\tool.exe"));
  EXPECT_FALSE(exists("C:\\Tmp\\Install\\.settings"));
  EXPECT_TRUE(exists("C:\\Tmp\\Install\\Sub\\nested.dll"));
  EXPECT_TRUE(exists("C:\\Tmp\\Install\\.hidden\\inner.txt"));
  EXPECT_TRUE(exists("C:\\Tmp\\Install"));
  EXPECT_NE(log().find("DeleteDirectory 'C:\\Tmp\\Install' 00000000"), std::string::npos);
}

TEST_F(DeleteDirectoryTest, RecursionRemovesEverythingDotNamesIncluded) {
  DeleteDirectory("C:\\Tmp\\Install", true);
  EXPECT_FALSE(exists("C:\\Tmp\\Install"));
  EXPECT_TRUE(exists("C:\\Tmp"));
  EXPECT_EQ(log().find("failed"), std::string::npos) << log();
}

// Links are tried in three places: a folder link deep in the tree, a file link beside ordinary
// files, and a link as the very folder to delete. In each case only the link may go; following one
// would delete source.ds.
TEST_F(DeleteDirectoryTest, LinksGoAsLinks) {
  write("C:\\Windows\\Twain_32\\Other\\source.ds", "keep");
  std::filesystem::create_directory_symlink(host("C:\\Windows\\Twain_32"), host("C:\\Tmp\\Install\\Sub\\link"));
  std::filesystem::create_symlink(host("C:\\Windows\\Twain_32\\Other\\source.ds"), host("C:\\Tmp\\Install\\file.lnk"));
  std::filesystem::create_directory_symlink(host("C:\\Windows\\Twain_32"), host("C:\\Tmp\\Folder"));
  DeleteDirectory("C:\\Tmp\\Install", true);
  DeleteDirectory("C:\\Tmp\\Folder", true);
  EXPECT_FALSE(exists("C:\\Tmp\\Install"));
  EXPECT_FALSE(exists("C:\\Tmp\\Folder"));
  EXPECT_TRUE(exists("C:\\Windows\\Twain_32\\Other\\source.ds"));
}

TEST_F(DeleteDirectoryTest, FailuresAreLoggedAndTheFolderKept) {
  platform::FileHandle held;
  // The handle shares reading but not deletion, so nested.dll can't be deleted while it is open.
  ASSERT_EQ(platform::FileHandle::open("C:\\Tmp\\Install\\Sub\\nested.dll", platform::kGenericRead,
                                       platform::kFileShareRead, platform::CreationDisposition::OpenExisting, held),
            platform::kErrorSuccess);
  const std::string lines_before = log();
  DeleteDirectoryLog quiet{Quiet, false};
  DeleteDirectory("C:\\Tmp\\Install", true, quiet);
  EXPECT_EQ(log(), lines_before);  // that log writes elsewhere
  EXPECT_TRUE(exists("C:\\Tmp\\Install\\Sub\\nested.dll"));
  DeleteDirectory("C:\\Tmp\\Install", true);
  // 0x20 is the Windows code for a sharing violation. The file that stays behind keeps Sub in
  // place, so removing Install fails in turn with 0x91, directory not empty.
  EXPECT_NE(log().find("DeleteFile to C:\\Tmp\\Install\\Sub\\nested.dll failed width 00000020"), std::string::npos);
  EXPECT_NE(log().find("RemoveDirectory to C:\\Tmp\\Install failed width 00000091"), std::string::npos);
  // Once the handle is closed, the same call succeeds, so the earlier failures left nothing that
  // blocks a second try.
  held.close();
  DeleteDirectory("C:\\Tmp\\Install", true);
  EXPECT_FALSE(exists("C:\\Tmp\\Install"));
  DeleteDirectory("C:\\Tmp\\Missing", true);  // nothing to list: nothing happens
}

}  // namespace
}  // namespace custom_actions
