// Claims of page files in a folder opened once: nothing stands at a page's
// name until the page is there whole, a killed job's `.part` is taken over
// while a living job's never is, a page never replaces what another program
// put at its name, and the folder itself is refused when it is a link or
// another user's.
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client/page_folder.h"
#include "client/png_page.h"
#include "client/side_claim.h"
#include "platform/testing/temp_machine_root.h"

namespace mainjob {
namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t> kGray(16 * 8, 0x80);
const PageImage kPage{16, 8, 8, 300, kGray};

std::shared_ptr<const PageFolder> Opened(const fs::path& path) {
  std::string problem;
  std::shared_ptr<const PageFolder> folder = PageFolder::Open(path, true, &problem);
  EXPECT_TRUE(folder) << problem;
  return folder;
}

bool WholePng(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

// A `.part` left as a killed job leaves it: a process that made it, held it
// the way a job does, and died.
void LeaveAsAKilledJob(const fs::path& part) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    ::_exit(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 && ::write(fd, "half", 4) == 4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// While claimed, only the `.part` stands; written, only the whole page.
TEST(PageClaim, NothingStandsAtThePagesNameUntilThePageIsWhole) {
  const platform::testing::TempMachineRoot root;
  const auto folder = Opened(root.directory() / "scans");
  std::optional<ClaimedSide> claimed;
  ASSERT_EQ(ClaimedSide::Claim(folder, "page-001-front.png", 4096, Existing::kKeep, claimed), "");
  EXPECT_FALSE(fs::exists(root.directory() / "scans" / "page-001-front.png"));
  EXPECT_TRUE(fs::exists(root.directory() / "scans" / "page-001-front.png.part"));
  ASSERT_EQ(claimed->Write(kPage), "");
  EXPECT_TRUE(WholePng(root.directory() / "scans" / "page-001-front.png"));
  EXPECT_FALSE(fs::exists(root.directory() / "scans" / "page-001-front.png.part"));
}

// A killed job's `.part` is taken over, a living one's never: the second
// claim is refused and the first's file stays and is written whole. A file
// another program puts at the page's name meanwhile is never replaced.
TEST(PageClaim, ALivingJobsClaimIsNeverTakenAKilledJobsIs) {
  const platform::testing::TempMachineRoot root;
  const fs::path at = root.directory() / "scans";
  const auto folder = Opened(at);
  LeaveAsAKilledJob(at / "page-001-front.png.part");
  std::optional<ClaimedSide> first;
  ASSERT_EQ(ClaimedSide::Claim(folder, "page-001-front.png", 4096, Existing::kKeep, first), "");

  std::optional<ClaimedSide> second;
  const std::string refused = ClaimedSide::Claim(Opened(at), "page-001-front.png", 4096, Existing::kKeep, second);
  EXPECT_NE(refused.find("page-001-front.png.part is there already"), std::string::npos) << refused;
  Opened(at)->RemoveDeadClaims([](std::string_view) { return true; });
  EXPECT_TRUE(fs::exists(at / "page-001-front.png.part"));
  ASSERT_EQ(first->Write(kPage), "");
  EXPECT_TRUE(WholePng(at / "page-001-front.png"));

  std::optional<ClaimedSide> taken;
  ASSERT_EQ(ClaimedSide::Claim(folder, "page-002-front.png", 4096, Existing::kKeep, taken), "");
  std::ofstream(at / "page-002-front.png") << "another program's";
  const std::string said = taken->Write(kPage);
  EXPECT_NE(said.find("page-002-front.png was taken by another program"), std::string::npos) << said;
  std::ifstream in(at / "page-002-front.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "another program's");
  taken.reset();
  EXPECT_FALSE(fs::exists(at / "page-002-front.png.part"));
}

// A sweep removes the `.part` files of the job's own names that no living
// job holds, and nothing else, and tells which pages they were.
TEST(PageClaim, TheSweepTakesOnlyDeadClaimsOfTheJobsNames) {
  const platform::testing::TempMachineRoot root;
  const fs::path at = root.directory() / "scans";
  const auto folder = Opened(at);
  LeaveAsAKilledJob(at / "page-001-front.png.part");
  LeaveAsAKilledJob(at / "download.zip.part");
  std::optional<ClaimedSide> living;
  ASSERT_EQ(ClaimedSide::Claim(folder, "page-002-front.png", 4096, Existing::kKeep, living), "");
  ASSERT_EQ(::symlink("page-001-front.png", (at / "page-003-front.png.part").c_str()), 0);
  EXPECT_EQ(folder->RemoveDeadClaims([](std::string_view page) { return page.starts_with("page-"); }),
            std::vector<std::string>{"page-001-front.png"});
  EXPECT_FALSE(fs::exists(at / "page-001-front.png.part"));
  EXPECT_TRUE(fs::exists(at / "download.zip.part"));
  EXPECT_TRUE(fs::exists(at / "page-002-front.png.part"));
  EXPECT_TRUE(fs::is_symlink(at / "page-003-front.png.part"));
}

// The pages go to the folder opened, whatever its path names later.
TEST(PageClaim, PagesGoToTheFolderOpenedNotWhereItsPathLeadsLater) {
  const platform::testing::TempMachineRoot root;
  const fs::path at = root.directory() / "scans";
  const auto folder = Opened(at);
  fs::rename(at, root.directory() / "moved");
  fs::create_directories(root.directory() / "elsewhere");
  fs::create_directory_symlink(root.directory() / "elsewhere", at);
  std::optional<ClaimedSide> claimed;
  ASSERT_EQ(ClaimedSide::Claim(folder, "page-001-front.png", 4096, Existing::kKeep, claimed), "");
  ASSERT_EQ(claimed->Write(kPage), "");
  EXPECT_TRUE(WholePng(root.directory() / "moved" / "page-001-front.png"));
  EXPECT_TRUE(fs::is_empty(root.directory() / "elsewhere"));
}

// Pages and the folders made for them take the user's umask, no more.
TEST(PageClaim, PagesAndTheirFoldersFollowTheUsersUmask) {
  const platform::testing::TempMachineRoot root;
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const mode_t before = ::umask(mask);
    const fs::path at = root.directory() / ("mask-" + std::to_string(mask)) / "scans";
    std::optional<ClaimedSide> claimed;
    const std::string said = ClaimedSide::Claim(Opened(at), "page-001-front.png", 4096, Existing::kKeep, claimed);
    const std::string written = said.empty() ? claimed->Write(kPage) : said;
    ::umask(before);
    ASSERT_EQ(written, "");
    struct stat page {}, folder {}, above {};
    ASSERT_EQ(::stat((at / "page-001-front.png").c_str(), &page), 0);
    ASSERT_EQ(::stat(at.c_str(), &folder), 0);
    ASSERT_EQ(::stat(at.parent_path().c_str(), &above), 0);
    EXPECT_EQ(page.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(folder.st_mode & 0777, 0777 & ~mask);
    EXPECT_EQ(above.st_mode & 0777, 0777 & ~mask);
  }
}

// The user's own link (and root's) as the folder or on the way to it is
// followed; another user's link in a folder others can write, as the folder
// or as a folder above it, a file and another user's folder are refused
// with a line naming them, and nothing is made through a refused link.
TEST(PageClaim, OwnLinksAreFollowedAndAnotherUsersOrAFileAreRefused) {
  const platform::testing::TempMachineRoot root;
  const fs::path at = root.directory();
  fs::create_directories(at / "real" / "inner");
  fs::create_directory_symlink(at / "real", at / "link");
  std::ofstream(at / "file") << "x";
  fs::create_directories(at / "theirs");
  fs::create_directories(at / "shared");
  fs::create_directories(at / "elsewhere");
  ::chmod((at / "shared").c_str(), 0777);
  ::chmod((at / "elsewhere").c_str(), 0777);
  fs::create_directory_symlink(at / "elsewhere", at / "shared" / "planted");
  const bool other_user = ::geteuid() == 0 && ::chown((at / "theirs").c_str(), 65534, 65534) == 0 &&
                          ::lchown((at / "shared" / "planted").c_str(), 65534, 65534) == 0;
  struct Case {
    const char* name;
    std::string said;  // empty: opened, and it is real/inner or real
  };
  const std::string planted = (at / "shared" / "planted").string();
  std::vector<Case> cases = {{"link", ""},
                             {"link/", ""},
                             {"link/inner", ""},
                             {"file", "the output folder " + (at / "file").string() + " is no folder"},
                             {"file/pages", "cannot make the output folder " + (at / "file" / "pages").string() + ": " +
                                                (at / "file").string() + " is no folder"}};
  if (other_user) {
    cases.push_back({"theirs", "the output folder " + (at / "theirs").string() + " is another user's: refused"});
    cases.push_back({"shared/planted", "the output folder " + planted +
                                           " is a link of user 65534 in a folder other users can write: refused"});
    cases.push_back({"shared/planted/pages", "the output folder " + planted + "/pages: " + planted +
                                                 " is a link of user 65534 in a folder other users can write: refused"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    const std::shared_ptr<const PageFolder> opened = PageFolder::Open(at / c.name, true, &problem);
    EXPECT_EQ(problem, c.said);
    if (!c.said.empty()) continue;
    ASSERT_TRUE(opened);
    struct stat got {}, real {};
    ASSERT_EQ(::fstat(opened->fd(), &got), 0);
    ASSERT_EQ(::stat((at / "real" / (std::string(c.name).ends_with("inner") ? "inner" : "")).c_str(), &real), 0);
    EXPECT_EQ(got.st_ino, real.st_ino);
  }
  EXPECT_TRUE(fs::is_empty(at / "elsewhere")) << "made through another user's link";
}

}  // namespace
}  // namespace mainjob
