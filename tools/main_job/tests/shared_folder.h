// Output folders as other programs meet them: a small file system of its
// own that a second writer fills, and a folder another local user (nobody)
// may write, where that user plants names.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace mainjob::testing {

// This process in a mount namespace of its own (its children with it), and
// a tmpfs of `size` at `at`: empty, or why there is none (skip).
inline std::string MountSmallDisk(const std::filesystem::path& at, const char* size) {
  if (::geteuid() != 0) return "needs the superuser to mount a small file system";
  static const bool isolated =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!isolated) return std::string("no mount namespace of its own: ") + std::strerror(errno);
  std::filesystem::create_directories(at);
  const std::string options = std::string("size=") + size + ",mode=0755";
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return std::string("no small file system here: ") + std::strerror(errno);
  }
  return {};
}

// Takes a small disk away again when it goes (lazily: a program may still
// have it open).
struct Unmounted {
  std::filesystem::path at;
  ~Unmounted() { ::umount2(at.c_str(), MNT_DETACH); }
};

// Another program that writes into the file system of `folder` for as long
// as it lives, taking every byte that comes free.
class DiskFiller {
 public:
  explicit DiskFiller(const std::filesystem::path& folder)
      : fd_(::open((folder / "another-programs-file").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    Fill();  // full when the constructor returns
    writer_ = std::thread([this] {
      while (!stop_.load()) {
        Fill();
        std::this_thread::yield();
      }
    });
  }
  ~DiskFiller() {
    stop_.store(true);
    writer_.join();
    ::close(fd_);
  }
  DiskFiller(const DiskFiller&) = delete;
  DiskFiller& operator=(const DiskFiller&) = delete;

 private:
  void Fill() {
    static const std::vector<char> block(1 << 20, 'x');
    for (std::size_t size = block.size(); size >= 4096; size /= 4) {
      while (::write(fd_, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
  }
  const int fd_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

// Removes an output folder as a user's `rm -r` would while a job writes into
// it: a file the job makes meanwhile leaves the folder not empty, so it goes
// again until the folder is gone (the job cannot make it again).
inline void RemoveFolderBeingWritten(const std::filesystem::path& folder) {
  std::error_code error;
  for (int attempt = 0; attempt < 1000 && std::filesystem::exists(folder, error); ++attempt) {
    std::filesystem::remove_all(folder, error);
  }
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

// Runs `act` in a child process as the local user nobody; its result.
inline bool AsNobody(const std::function<bool()>& act) {
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  const pid_t child = ::fork();
  if (child == 0) {
    const bool done = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && act();
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder every local user may write, without the sticky bit (a group's
// scans folder), outside the test's own root so that nobody reaches it.
class SharedFolder {
 public:
  SharedFolder() {
    char name[] = "/tmp/dune9x-shared-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
    ::chmod(path_.c_str(), 0777);
  }
  ~SharedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

  // Nobody plants at each of `names`: a link to `target`, or a pipe.
  bool Plant(const std::vector<std::string>& names, const std::filesystem::path& target, bool pipe) const {
    return AsNobody([&] {
      for (const std::string& name : names) {
        const std::filesystem::path at = path_ / name;
        if ((pipe ? ::mkfifo(at.c_str(), 0666) : ::symlink(target.c_str(), at.c_str())) != 0) return false;
      }
      return true;
    });
  }

 private:
  std::filesystem::path path_;
};

// The names a side of each of `pages` is written through: the page and its
// `.part`, front and back.
inline std::vector<std::string> SideNames(int pages, bool finals, bool parts) {
  std::vector<std::string> names;
  for (int page = 1; page <= pages; ++page) {
    for (const char* side : {"front", "back"}) {
      char name[48];
      std::snprintf(name, sizeof name, "page-%03d-%s.png", page, side);
      if (finals) names.push_back(name);
      if (parts) names.push_back(std::string(name) + ".part");
    }
  }
  return names;
}

}  // namespace mainjob::testing
