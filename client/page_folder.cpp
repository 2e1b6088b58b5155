// Opening the output folder once, and sweeping what killed jobs left in it.
#include "client/page_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace mainjob {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder opened by its handle is this user's own: one another user owns
// (or swapped in) could be emptied or redirected by them.
int CheckOwn(int fd) {
  if (fd < 0) return -1;
  struct stat found {};
  int error = 0;
  if (::fstat(fd, &found) != 0) {
    error = errno;
  } else if (found.st_uid != ::geteuid()) {
    error = EPERM;
  }
  if (error == 0) return fd;
  ::close(fd);
  errno = error;
  return -1;
}

std::string Refusal(const std::filesystem::path& path, int error) {
  const std::string folder = path.string();
  if (error == ELOOP) return "the output folder " + folder + " is a link: refused";
  if (error == ENOTDIR) return "the output " + folder + " is no folder";
  if (error == EPERM) return "the output folder " + folder + " is another user's: refused";
  return "cannot open the output folder " + folder + ": " + std::strerror(error);
}

}  // namespace

int OpenOwnFolderAt(int folder, const char* name) {
  errno = 0;
  return CheckOwn(::openat(folder, name, kFolderFlags));
}

std::shared_ptr<const PageFolder> PageFolder::Open(const std::filesystem::path& path, bool make, std::string* problem) {
  problem->clear();
  if (make) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
      *problem = "cannot make the output folder " + path.string() + ": " + error.message();
      return nullptr;
    }
  }
  // A trailing separator would let the last component be followed as a link.
  std::string opened = path.string();
  while (opened.size() > 1 && opened.back() == '/') opened.pop_back();
  platform::UniqueFd fd(OpenOwnFolderAt(AT_FDCWD, opened.c_str()));
  if (!fd.valid()) {
    int error = errno;
    // A link to something else than a folder is a link all the same.
    if (struct stat found {}; error == ENOTDIR && ::lstat(opened.c_str(), &found) == 0 && S_ISLNK(found.st_mode)) {
      error = ELOOP;
    }
    *problem = Refusal(path, error);
    return nullptr;
  }
  if (::faccessat(fd.get(), ".", W_OK | X_OK, 0) != 0) {
    *problem = "cannot write in the output folder " + path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_shared<const PageFolder>(path, std::move(fd));
}

bool PageFolder::RemoveIfDead(const std::string& part) const {
  platform::UniqueFd held(::openat(fd(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat found {};
  if (!held.valid() || ::fstat(held.get(), &found) != 0 || !S_ISREG(found.st_mode)) return false;
  // A living job holds a write lock on its claim for as long as it lives;
  // a read lock had here means none does. Held until the name is gone, so
  // that no job takes the file meanwhile.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(held.get(), F_OFD_SETLK, &lock) != 0) return false;
  struct stat named {};
  if (::fstatat(fd(), part.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != found.st_dev ||
      named.st_ino != found.st_ino) {
    return false;
  }
  return ::unlinkat(fd(), part.c_str(), 0) == 0;
}

std::vector<std::string> PageFolder::RemoveDeadClaims(const std::function<bool(std::string_view page)>& ours) const {
  std::vector<std::string> removed;
  const int listed = ::openat(fd(), ".", kFolderFlags);
  if (listed < 0) return removed;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return removed;
  }
  std::vector<std::string> parts;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() > 5 && name.ends_with(".part") && ours(name.substr(0, name.size() - 5))) parts.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(parts.begin(), parts.end());
  for (const std::string& part : parts) {
    if (RemoveIfDead(part)) removed.push_back(part.substr(0, part.size() - 5));
  }
  return removed;
}

}  // namespace mainjob
