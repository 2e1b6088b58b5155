// The one folder opener: which links it follows (as a local user, against
// links and folders of that user, of root and of another user, at every
// place of a path), how it walks links, "..", missing and made folders, and
// how it finds a folder again that its path no longer names.
#include "platform/files/folder_walk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::FolderWalk;
using platform::WalkRefusal;

// Two local users of the trial: the one who walks, and another.
constexpr uid_t kSelf = 4241;
constexpr uid_t kOther = 4242;

class FolderWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dune9x-walk-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    base_ = name;
    ::chmod(base_.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // A folder at `path` of `owner` with `mode` (made with its parents).
  static void Folder(const fs::path& path, uid_t owner, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  static void Link(const fs::path& at, const fs::path& target, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
  }
  static ino_t Inode(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // What walking `path` gave: "folder <inode>" or the refusal's line.
  static std::string Walked(const fs::path& path) {
    const platform::WalkedFolder walked = platform::open_folder(AT_FDCWD, path);
    struct stat st{};
    if (walked.fd.valid() && ::fstat(walked.fd.get(), &st) == 0) return "folder " + std::to_string(st.st_ino);
    return walked.refusal.said("the folder", path);
  }

  // Runs `body` in a child process as `uid`; what it returned.
  static std::string As(uid_t uid, const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
      const std::string text = body();
      const bool told = ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::_exit(told ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the walker failed: " + std::to_string(status);
  }

  fs::path base_;
};

// Every kind of link owner against every kind of folder holding it, the
// link standing for the folder walked, its parent or its grandparent: the
// user's own link and root's are followed wherever they stand, another
// user's only in a folder no other user can write.
TEST_F(FolderWalkTest, ALinkIsFollowedOnlyAsTheRuleAllowsAtEveryPlaceOfThePath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as other local users";
  struct Holder {
    const char* name;
    uid_t owner;
    mode_t mode;
  };
  const Holder holders[] = {
      {"own folder", kSelf, 0755},           {"own folder open to the group", kSelf, 0775},
      {"own folder open to all", kSelf, 0777}, {"root's folder", 0, 0755},
      {"root's sticky folder", 0, 01777},     {"root's folder open to all", 0, 0777},
      {"another user's folder", kOther, 0755}, {"another user's folder open to all", kOther, 0777},
  };
  const struct {
    const char* name;
    uid_t owner;
  } owners[] = {{"own link", kSelf}, {"root's link", 0}, {"another user's link", kOther}};
  const char* const below[] = {"", "a", "a/b"};  // the link as the folder, its parent, its grandparent

  std::vector<fs::path> paths;
  std::string expected;
  for (const Holder& holder : holders) {
    for (const auto& owner : owners) {
      const fs::path at = base_ / (std::string(holder.name) + ", " + owner.name);
      const fs::path target = at / "target";
      ASSERT_NO_FATAL_FAILURE(Folder(target / "a" / "b", 0, 0755));
      ASSERT_NO_FATAL_FAILURE(Folder(at / "holder", holder.owner, holder.mode));
      ASSERT_NO_FATAL_FAILURE(Link(at / "holder" / "hop", target, owner.owner));
      const bool followed = owner.owner == kSelf || owner.owner == 0 ||
                            ((holder.owner == kSelf || holder.owner == 0) && (holder.mode & 022) == 0);
      for (const char* rest : below) {
        const fs::path path = at / "holder" / "hop" / rest;
        paths.push_back(path);
        expected += (followed ? "folder " + std::to_string(Inode(target / rest))
                              : "the folder " + path.string() + ": " + (at / "holder" / "hop").string() +
                                    " is a link of user " + std::to_string(owner.owner) +
                                    " in a folder other users can write: refused") +
                    "\n";
      }
    }
  }
  const std::string walked = As(kSelf, [&] {
    std::string text;
    for (const fs::path& path : paths) text += Walked(path) + "\n";
    return text;
  });
  EXPECT_EQ(walked, expected);
}

// Links relative and absolute, one through another, ".." after a followed
// link (the parent of where it led), a link loop, a link to a file, a
// missing folder, and a link where none may stand.
TEST_F(FolderWalkTest, LinksAndDotDotAreWalkedAsTheKernelWalksThem) {
  Folder(base_ / "real" / "inner", 0, 0755);
  Folder(base_ / "side", 0, 0755);
  Link(base_ / "side" / "relative", "../real/inner", 0);
  Link(base_ / "absolute", base_ / "side" / "relative", 0);
  Link(base_ / "loop-a", "loop-b", 0);
  Link(base_ / "loop-b", "loop-a", 0);
  ASSERT_TRUE(std::ofstream(base_ / "file").good());
  Link(base_ / "to-file", "file", 0);
  const std::string inner = "folder " + std::to_string(Inode(base_ / "real" / "inner"));
  const std::string real = "folder " + std::to_string(Inode(base_ / "real"));
  const struct {
    fs::path path;
    std::string walked;
  } cases[] = {
      {base_ / "side" / "relative", inner},
      {base_ / "absolute", inner},
      {base_ / "absolute/", inner},
      {base_ / "absolute" / ".", inner},
      {base_ / "absolute" / "..", real},  // not back to side/
      {base_ / "loop-a" / "x", "the folder " + (base_ / "loop-a" / "x").string() + ": " +
                                   (base_ / "loop-a").string() + ": too many links on the way"},
      {base_ / "to-file", "the folder " + (base_ / "to-file").string() + ": " + (base_ / "file").string() +
                              " is no folder"},
      {base_ / "missing" / "x", "the folder " + (base_ / "missing" / "x").string() + ": " +
                                    (base_ / "missing").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(Walked(c.path), c.walked) << c.path;

  // A relative path from a handle, and from the working folder.
  const platform::WalkedFolder side = platform::open_folder(AT_FDCWD, base_ / "side");
  ASSERT_TRUE(side.fd.valid());
  const platform::WalkedFolder from_handle = platform::open_folder(side.fd.get(), "relative/../inner");
  struct stat st{};
  ASSERT_TRUE(from_handle.fd.valid());
  ASSERT_EQ(::fstat(from_handle.fd.get(), &st), 0);
  EXPECT_EQ(st.st_ino, Inode(base_ / "real" / "inner"));

  // The machine root's rule: the folder itself no link, its parents as any.
  FolderWalk no_link;
  no_link.last_may_be_link = false;
  EXPECT_EQ(platform::open_folder(AT_FDCWD, base_ / "absolute", no_link).refusal.kind, WalkRefusal::Kind::kLink);
  EXPECT_TRUE(platform::open_folder(AT_FDCWD, base_ / "absolute" / "..", no_link).fd.valid());
}

// Missing folders are made (the umask taken off their mode) through a
// followed link; those made are taken back unused, innermost first, and one
// that holds anything stays with those around it.
TEST_F(FolderWalkTest, MissingFoldersAreMadeAndTakenBackUnused) {
  Folder(base_ / "real", 0, 0755);
  Link(base_ / "link", "real", 0);
  FolderWalk make;
  make.make = true;
  const mode_t old_mask = ::umask(027);
  platform::WalkedFolder walked = platform::open_folder(AT_FDCWD, base_ / "link" / "a" / "b", make);
  ::umask(old_mask);
  ASSERT_TRUE(walked.fd.valid()) << walked.refusal.said("the folder", base_ / "link" / "a" / "b");
  ASSERT_EQ(walked.made.size(), 2u);
  EXPECT_EQ(fs::status(base_ / "real" / "a" / "b").permissions(), fs::perms(0750));
  platform::remove_made_folders(walked.made);
  EXPECT_FALSE(fs::exists(base_ / "real" / "a"));

  walked = platform::open_folder(AT_FDCWD, base_ / "link" / "a" / "b", make);
  ASSERT_TRUE(std::ofstream(base_ / "real" / "a" / "kept").good());
  platform::remove_made_folders(walked.made);
  EXPECT_FALSE(fs::exists(base_ / "real" / "a" / "b"));
  EXPECT_TRUE(fs::exists(base_ / "real" / "a" / "kept"));

  // A name taken by a file is no folder, and nothing is made past it.
  ASSERT_TRUE(std::ofstream(base_ / "real" / "file").good());
  walked = platform::open_folder(AT_FDCWD, base_ / "real" / "file" / "c", make);
  EXPECT_EQ(walked.refusal.kind, WalkRefusal::Kind::kNotFolder);
  EXPECT_TRUE(walked.made.empty());
}

// A folder whose path was moved, swapped for a link or removed: found where
// it is now, never taken for what the path names.
TEST_F(FolderWalkTest, AFolderIsFoundWhereItIsNow) {
  Folder(base_ / "scans", 0, 0755);
  Folder(base_ / "decoy", 0, 0755);
  const platform::WalkedFolder opened = platform::open_folder(AT_FDCWD, base_ / "scans");
  ASSERT_TRUE(opened.fd.valid());
  platform::FolderPlace place = platform::find_folder(opened.fd.get(), base_ / "scans");
  EXPECT_TRUE(place.named);
  EXPECT_EQ(place.now, base_ / "scans");

  fs::rename(base_ / "scans", base_ / "scans-moved");
  fs::create_directory_symlink(base_ / "decoy", base_ / "scans");
  place = platform::find_folder(opened.fd.get(), base_ / "scans");
  EXPECT_FALSE(place.named);
  EXPECT_FALSE(place.gone);
  EXPECT_EQ(place.now, base_ / "scans-moved");

  fs::remove(base_ / "scans-moved");
  place = platform::find_folder(opened.fd.get(), base_ / "scans");
  EXPECT_FALSE(place.named);
  EXPECT_TRUE(place.gone);
  EXPECT_TRUE(place.now.empty());
}

}  // namespace
