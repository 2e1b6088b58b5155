// The build bound back at its own path after a test's mounts.
#include "platform/testing/build_in_view.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform::testing {

namespace fs = std::filesystem;

namespace {

// The folders from the first below / down to `path` itself.
std::vector<fs::path> way_down(const fs::path& path) {
  std::vector<fs::path> folders;
  fs::path at = path.root_path();
  for (const fs::path& part : path.relative_path()) folders.push_back(at /= part);
  return folders;
}

bool searchable_by(const struct stat& st, uid_t uid, gid_t gid) {
  if (uid == 0) return true;
  if (st.st_uid == uid) return (st.st_mode & S_IXUSR) != 0;
  if (st.st_gid == gid) return (st.st_mode & S_IXGRP) != 0;
  return (st.st_mode & S_IXOTH) != 0;
}

std::string failed(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

BuildInView::BuildInView(fs::path build)
    : build_(fs::absolute(std::move(build)).lexically_normal()),
      folder_(::open(build_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  for (const fs::path& folder : way_down(build_)) {
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) break;
    way_.emplace_back(st.st_dev, st.st_ino);
  }
}

std::string BuildInView::keep_for(uid_t uid, gid_t gid) const {
  const std::vector<fs::path> folders = way_down(build_);
  if (!folder_.valid() || way_.size() != folders.size()) return "no build at " + build_.string();
  // The first folder on the way a mount hid or the user may not pass.
  std::size_t cut = folders.size();
  bool hidden = false;
  for (std::size_t i = 0; i < folders.size() && cut == folders.size(); ++i) {
    struct stat st{};
    hidden = ::stat(folders[i].c_str(), &st) != 0 || std::make_pair(st.st_dev, st.st_ino) != way_[i];
    if (hidden || (i + 1 < folders.size() && !searchable_by(st, uid, gid))) cut = i;
  }
  if (cut == folders.size()) return "";
  // A closed folder gets an open one of this namespace's own in its place.
  if (!hidden && ::mount("tmpfs", folders[cut].c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
    return failed("no open folder over", folders[cut]);
  for (std::size_t i = cut + 1; i < folders.size(); ++i) {
    if ((::mkdir(folders[i].c_str(), 0755) != 0 && errno != EEXIST) || ::chmod(folders[i].c_str(), 0755) != 0)
      return failed("no folder", folders[i]);
  }
  const std::string handle = "/proc/self/fd/" + std::to_string(folder_.get());
  if (::mount(handle.c_str(), build_.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return failed("the build not bound back at", build_);
  return "";
}

}  // namespace platform::testing
