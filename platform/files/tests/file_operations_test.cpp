// File and folder operations: Windows' errors, read-only files, attributes that travel with the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files/file_attributes.h"
#include "platform/files/file_handle.h"
#include "platform/files/file_operations.h"
#include "platform/files/path_mapping.h"
#include "platform/files/same_content.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/last_error.h"

namespace platform {
namespace {

// Each test starts with C:\Work\Sub under the fixture's root. Files are written through FileHandle
// but read back through the mapped host path with a plain stream, so a content check does not
// depend on FileHandle's own reading.
class FileOperationsTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override { ASSERT_EQ(create_windows_directories("C:\\Work\\Sub", root()), kErrorSuccess); }

  void write(std::string_view windows_path, std::string_view text) {
    FileHandle file;
    // ASSERT in a helper leaves only the helper, not the test that called it; the test goes on
    // with the failure recorded.
    ASSERT_EQ(FileHandle::open(windows_path, kGenericWrite, 0, CreationDisposition::CreateAlways, file), kErrorSuccess);
    ASSERT_EQ(file.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), kErrorSuccess);
  }
  std::string read(std::string_view windows_path) {
    std::ifstream in(map_windows_path(windows_path, root()).value());
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(FileOperationsTest, ErrorsOfEachOperation) {
  write("C:\\Work\\a.txt", "a");
  struct Case {
    const char* what;
    Win32Error result;
    // A plain function pointer takes only lambdas without captures, so each case spells out its
    // full paths.
    Win32Error (*run)();
  };
  // A missing last part and a missing folder before it give different errors when a file is
  // deleted: "C:\Work\none.txt" is file not found, "C:\None\a.txt" is path not found. Some cases
  // spell an existing name in other letter case to show that it is still found.
  const Case cases[] = {
      {"delete missing file", kErrorFileNotFound, [] { return delete_file("C:\\Work\\none.txt"); }},
      {"delete in missing folder", kErrorPathNotFound, [] { return delete_file("C:\\None\\a.txt"); }},
      {"delete a folder", kErrorAccessDenied, [] { return delete_file("C:\\Work\\Sub"); }},
      {"remove non-empty folder", kErrorDirNotEmpty, [] { return remove_directory("C:\\Work"); }},
      {"remove a file as folder", kErrorDirectory, [] { return remove_directory("C:\\Work\\a.txt"); }},
      {"remove missing folder", kErrorFileNotFound, [] { return remove_directory("C:\\Work\\None"); }},
      {"create existing folder", kErrorAlreadyExists, [] { return create_directory("C:\\work\\SUB"); }},
      {"create without parent", kErrorPathNotFound, [] { return create_directory("C:\\None\\New"); }},
      {"copy onto existing, refused", kErrorFileExists,
       [] { return copy_file("C:\\Work\\a.txt", "C:\\Work\\A.TXT", true); }},
      {"copy missing source", kErrorFileNotFound, [] { return copy_file("C:\\Work\\none", "C:\\Work\\b", false); }},
      {"move onto existing", kErrorAlreadyExists, [] { return move_file("C:\\Work\\a.txt", "C:\\Work\\Sub", 0); }},
      {"path leaving the drive", kErrorBadPathname, [] { return delete_file("C:\\..\\..\\etc\\passwd"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each case, so the last error checked below cannot be left over from the case
    // before.
    set_last_error(0);
    EXPECT_EQ(c.run(), c.result);
    EXPECT_EQ(get_last_error(), c.result);
  }
  // The refused delete, copy and move must have left the file and its content alone.
  EXPECT_EQ(read("C:\\Work\\a.txt"), "a");
}

TEST_F(FileOperationsTest, ReadOnlyFileRefusesUntilMadeNormal) {
  write("C:\\Work\\ro.txt", "keep");
  write("C:\\Work\\other.txt", "other");
  ASSERT_EQ(set_file_attributes("C:\\Work\\ro.txt", kFileAttributeReadOnly | kFileAttributeHidden), kErrorSuccess);
  // Asked for in other letter case than it was set, so the attributes must belong to the file and
  // not to the spelling.
  EXPECT_EQ(get_file_attributes("C:\\Work\\RO.TXT"), kFileAttributeReadOnly | kFileAttributeHidden);
  EXPECT_EQ(delete_file("C:\\Work\\ro.txt"), kErrorAccessDenied);
  EXPECT_EQ(copy_file("C:\\Work\\other.txt", "C:\\Work\\ro.txt", false), kErrorAccessDenied);
  // The replace flag permits an existing target, but not a read-only one.
  EXPECT_EQ(move_file("C:\\Work\\other.txt", "C:\\Work\\ro.txt", kMoveFileReplaceExisting), kErrorAccessDenied);
  FileHandle file;
  EXPECT_EQ(FileHandle::open("C:\\Work\\ro.txt", kGenericWrite, 0, CreationDisposition::OpenExisting, file),
            kErrorAccessDenied);
  // Delete, copy, move and open for writing were each refused; the content shows that none of them
  // changed the file before refusing.
  EXPECT_EQ(read("C:\\Work\\ro.txt"), "keep");

  ASSERT_EQ(set_file_attributes("C:\\Work\\ro.txt", kFileAttributeNormal), kErrorSuccess);
  EXPECT_EQ(get_file_attributes("C:\\Work\\ro.txt"), kFileAttributeNormal);
  EXPECT_EQ(delete_file("C:\\Work\\ro.txt"), kErrorSuccess);
  // The attribute query has no separate error result: the invalid value only says that it failed,
  // and the last error says why.
  EXPECT_EQ(get_file_attributes("C:\\Work\\ro.txt"), kInvalidFileAttributes);
  EXPECT_EQ(get_last_error(), kErrorFileNotFound);
}

TEST_F(FileOperationsTest, ReadOnlyFolderIsNotRemoved) {
  ASSERT_EQ(set_file_attributes("C:\\Work\\Sub", kFileAttributeReadOnly), kErrorSuccess);
  // Only the read-only bit was set; the directory bit comes from what the entry is.
  EXPECT_EQ(get_file_attributes("C:\\Work\\Sub"), kFileAttributeDirectory | kFileAttributeReadOnly);
  EXPECT_EQ(remove_directory("C:\\Work\\Sub"), kErrorAccessDenied);
  // Making the folder normal again lets the same removal succeed, so the refusal above came from
  // the attribute alone.
  ASSERT_EQ(set_file_attributes("C:\\Work\\Sub", kFileAttributeNormal), kErrorSuccess);
  EXPECT_EQ(remove_directory("C:\\Work\\Sub"), kErrorSuccess);
}

TEST_F(FileOperationsTest, CopyAndMoveKeepContentAndAttributes) {
  write("C:\\Work\\src.bin", std::string(200000, 'x'));
  ASSERT_EQ(set_file_attributes("C:\\Work\\src.bin", kFileAttributeSystem), kErrorSuccess);
  // The target exists with shorter content and without the system attribute, so what is found
  // afterwards must have come with the copy. The copy names it DST.BIN, and reading dst.bin shows
  // that the existing file was replaced and no second one made.
  write("C:\\Work\\dst.bin", "old");
  ASSERT_EQ(copy_file("C:\\Work\\src.bin", "C:\\Work\\DST.BIN", false), kErrorSuccess);
  EXPECT_EQ(read("C:\\Work\\dst.bin"), std::string(200000, 'x'));
  EXPECT_EQ(get_file_attributes("C:\\Work\\dst.bin"), kFileAttributeSystem);

  ASSERT_EQ(move_file("C:\\Work\\dst.bin", "C:\\Work\\Sub\\moved.bin", 0), kErrorSuccess);
  EXPECT_EQ(get_file_attributes("C:\\Work\\Sub\\moved.bin"), kFileAttributeSystem);
  // The old name must be gone after the move; a copy left behind would still have attributes.
  EXPECT_EQ(get_file_attributes("C:\\Work\\dst.bin"), kInvalidFileAttributes);
  write("C:\\Work\\new.bin", "new");
  ASSERT_EQ(move_file("C:\\Work\\new.bin", "C:\\Work\\Sub\\moved.bin", kMoveFileReplaceExisting | kMoveFileWriteThrough),
            kErrorSuccess);
  EXPECT_EQ(read("C:\\Work\\Sub\\moved.bin"), "new");
  // A folder cannot be moved to a place below itself; this is expected as a sharing violation.
  EXPECT_EQ(move_file("C:\\Work", "C:\\Work\\Sub\\Inner", 0), kErrorSharingViolation);
}

TEST_F(FileOperationsTest, LinksAreRemovedNotFollowed) {
  write("C:\\Work\\Sub\\kept.txt", "kept");
  const auto work = map_windows_path("C:\\Work", root()).value();
  // The links are made with host calls, beside the folder and the file they lead to, so that the
  // Windows-path functions meet them as existing entries.
  std::filesystem::create_directory_symlink(work / "Sub", work / "LinkDir");
  std::filesystem::create_symlink(work / "Sub" / "kept.txt", work / "link.txt");
  // A link is reported as a reparse point, with the directory bit added when it leads to a folder;
  // the link to a file has the reparse bit alone.
  EXPECT_EQ(get_file_attributes("C:\\Work\\LinkDir"), kFileAttributeReparsePoint | kFileAttributeDirectory);
  EXPECT_EQ(get_file_attributes("C:\\Work\\link.txt"), kFileAttributeReparsePoint);
  EXPECT_EQ(delete_file("C:\\Work\\link.txt"), kErrorSuccess);
  EXPECT_EQ(remove_directory("C:\\Work\\LinkDir"), kErrorSuccess);
  // Both links led to this file or its folder, so its content shows that only the links were
  // removed.
  EXPECT_EQ(read("C:\\Work\\Sub\\kept.txt"), "kept");
}

TEST_F(FileOperationsTest, CreateDispositions) {
  FileHandle file;
  EXPECT_EQ(FileHandle::open("C:\\Work\\f", kGenericRead, kFileShareRead, CreationDisposition::OpenExisting, file),
            kErrorFileNotFound);
  ASSERT_EQ(FileHandle::open("C:\\Work\\f", kGenericWrite, 0, CreationDisposition::CreateNew, file), kErrorSuccess);
  // Closed so that the next refusal is about the existing name and not about a handle still open
  // with no sharing.
  file.close();
  EXPECT_EQ(FileHandle::open("C:\\Work\\F", kGenericWrite, 0, CreationDisposition::CreateNew, file), kErrorFileExists);
  // The call succeeds and still leaves "already exists" as the last error, which is how a caller
  // learns that a file was there before. The other successes in these tests are judged by the
  // result alone.
  ASSERT_EQ(FileHandle::open("C:\\Work\\F", kGenericWrite, 0, CreationDisposition::CreateAlways, file), kErrorSuccess);
  EXPECT_EQ(get_last_error(), kErrorAlreadyExists);
  // A folder exists at this name, so the answer is access denied and not file not found.
  EXPECT_EQ(FileHandle::open("C:\\Work\\Sub", kGenericRead, kFileShareRead, CreationDisposition::OpenExisting, file),
            kErrorAccessDenied);
}

// Only a regular file with the very same bytes is the same content: a
// longer or shorter one, one byte off past the first block, a link to the
// file, a folder or a missing file is not.
TEST_F(FileOperationsTest, SameContentIsTheSameBytesOfTwoRegularFiles) {
  // same_content reads 65536 bytes at a time, so 70000 bytes take a second block of 4464. The byte
  // changed at index 69999 lies in that second block, where a comparison of the first block alone
  // would miss it.
  const std::string block(70000, 'x');
  write("C:\\Work\\a.bin", block);
  const std::filesystem::path a = map_windows_path("C:\\Work\\a.bin", root()).value();
  const std::filesystem::path work = a.parent_path();
  std::filesystem::create_symlink(a, work / "link.bin");
  struct Case {
    const char* what;
    std::string other;  // the other file's bytes; empty: a path of its own below
    const char* path;
    bool same;
  };
  const Case cases[] = {
      {"same bytes", block, "b.bin", true},
      {"one byte off past the first block", block.substr(0, 69999) + "y", "b.bin", false},
      {"longer", block + "x", "b.bin", false},
      {"shorter", block.substr(1), "b.bin", false},
      {"a link to it", "", "link.bin", false},
      {"a folder", "", "Sub", false},
      {"missing", "", "none.bin", false},
  };
  for (const Case& c : cases) {
    // The file is cut and written anew, so no case depends on the one before. Cases without bytes
    // must skip this: opening link.bin would empty a.bin through the link, and opening none.bin
    // would create the file that has to be missing.
    if (!c.other.empty()) std::ofstream(work / c.path, std::ios::binary | std::ios::trunc) << c.other;
    EXPECT_EQ(same_content(a, work / c.path), c.same) << c.what;
    // Asked both ways round, since a link, a folder or a missing file must be refused as either
    // argument.
    EXPECT_EQ(same_content(work / c.path, a), c.same) << c.what;
  }
}

}  // namespace
}  // namespace platform
