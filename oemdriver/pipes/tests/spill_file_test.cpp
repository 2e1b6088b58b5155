// Spill files: a private folder and an unnamed owner-only file, both gone
// when the pipe ends; a disk that cannot hold the file fails the pipe up front.
#include "oemdriver/pipes/spill_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "oemdriver/pipes/data_pipe.h"
#include "oemdriver/pipes/tests/pipe_test_support.h"

namespace oem {
namespace {

namespace fs = std::filesystem;
using test::kMiB;

// Checks spill files on the real file system. Each test gets a fresh temporary folder, and TMPDIR
// points to it, so counting its entries shows what the pipes and files leave behind. TearDown
// removes the folder.
class SpillFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/spill-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern is a writable array and root_ is
    // set after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    fs::remove_all(root_);
  }
  std::size_t EntriesInRoot() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_), fs::directory_iterator()));
  }
  std::string root_;
};

TEST_F(SpillFileTest, FolderAndFileAreOwnerOnlyAndVanishAtTheEnd) {
  {
    // 5 MiB is above the limit of 4 MiB, which puts this pipe in a file.
    DataPipe pipe(5 * kMiB, 5 * kMiB, 4 * kMiB);
    ASSERT_TRUE(pipe.FileMode());
    const std::string folder = pipe.SpillFolder();
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(root_));
    struct stat folder_info{};
    ASSERT_EQ(stat(folder.c_str(), &folder_info), 0);
    EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
    EXPECT_EQ(folder_info.st_uid, getuid());
    // The file has no name anyone could open.
    EXPECT_TRUE(fs::is_empty(folder));
    SpillFile file(kMiB);
    struct stat file_info{};
    ASSERT_EQ(fstat(file.Descriptor(), &file_info), 0);
    EXPECT_EQ(file_info.st_mode & 0777, 0600u);
    EXPECT_EQ(file_info.st_nlink, 0u);
    EXPECT_EQ(file_info.st_size, kMiB);
    // One folder for the pipe and one for the SpillFile.
    EXPECT_EQ(EntriesInRoot(), 2u);
  }
  EXPECT_EQ(EntriesInRoot(), 0u);
}

TEST_F(SpillFileTest, ADiskThatCannotHoldTheFileFailsWithDiskFull) {
  // The default action of SIGXFSZ ends the process; ignored, growing past the limit becomes an
  // ordinary error.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  struct rlimit small = limit;
  // Just the soft limit goes down, so the old value can be set again below.
  small.rlim_cur = static_cast<rlim_t>(kMiB);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  try {
    DataPipe pipe(5 * kMiB, 5 * kMiB, 0);
    ADD_FAILURE() << "a 6 MiB spill file was made under a 1 MiB limit";
  } catch (const PipeStorageError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("DISK_FULL", 0), 0u) << error.what();
  }
  setrlimit(RLIMIT_FSIZE, &limit);
  EXPECT_EQ(EntriesInRoot(), 0u);
}

TEST_F(SpillFileTest, ReadsBackWhatWasWrittenAtOffsets) {
  SpillFile file(4 * kMiB);
  auto bytes = test::Pattern(3 * kMiB, 21);
  // The range starts off any page boundary and ends 5 bytes before the end of the file.
  ASSERT_EQ(file.WriteAt(kMiB - 5, bytes.data(), bytes.size()), 0);
  std::vector<std::uint8_t> back(bytes.size());
  ASSERT_EQ(file.ReadAt(kMiB - 5, back.data(), back.size()), 0);
  EXPECT_EQ(back, bytes);
  // The first byte exists and the second does not: a short read has to count as a failure.
  EXPECT_NE(file.ReadAt(4 * kMiB - 1, back.data(), 2), 0);  // past the end
}

}  // namespace
}  // namespace oem
