// Opening the output folder once, and sweeping what killed jobs left in it.
#include "client/page_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// The checks every folder pages go to passes once opened: this user's own
// and writable.
std::shared_ptr<const PageFolder> Checked(const std::filesystem::path& path, platform::UniqueFd opened,
                                          std::string* problem) {
  platform::UniqueFd fd(CheckOwn(opened.release()));
  if (!fd.valid()) {
    *problem = errno == EPERM ? "the output folder " + path.string() + " is another user's: refused"
                              : "cannot open the output folder " + path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::faccessat(fd.get(), ".", W_OK | X_OK, 0) != 0) {
    *problem = "cannot write in the output folder " + path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_shared<const PageFolder>(path, std::move(fd));
}

}  // namespace

int OpenOwnFolderAt(int folder, const char* name) {
  errno = 0;
  return CheckOwn(::openat(folder, name, kFolderFlags));
}

std::shared_ptr<const PageFolder> PageFolder::Open(const std::filesystem::path& path, bool make, std::string* problem,
                                                   std::vector<platform::MadeFolder>* made) {
  problem->clear();
  platform::FolderWalk walk;
  walk.make = make;
  platform::WalkedFolder walked = platform::open_folder(AT_FDCWD, path, walk);
  if (made != nullptr) *made = std::move(walked.made);
  if (!walked.fd.valid()) {
    // A folder on the way that is none, or cannot be made, stops the making.
    using Kind = platform::WalkRefusal::Kind;
    const Kind kind = walked.refusal.kind;
    const bool making = make && walked.refusal.at != path && kind != Kind::kLinkRefused && kind != Kind::kLink;
    *problem = walked.refusal.said(making ? "cannot make the output folder" : "the output folder", path);
    return nullptr;
  }
  return Checked(path, std::move(walked.fd), problem);
}

std::shared_ptr<const PageFolder> PageFolder::OpenBelow(const std::string& name, bool make,
                                                        std::string* problem) const {
  problem->clear();
  platform::FolderWalk walk;
  walk.make = make;
  platform::WalkedFolder walked = platform::open_folder(fd(), name, walk);
  if (!walked.fd.valid()) {
    walked.refusal.at = path_ / walked.refusal.at;
    *problem = walked.refusal.said("the output folder", path_ / name);
    return nullptr;
  }
  return Checked(path_ / name, std::move(walked.fd), problem);
}

std::string WhereWritten(const PageFolder& folder, std::string_view verb, bool* elsewhere) {
  const platform::FolderPlace place = folder.Place();
  const std::string named = folder.path().string();
  *elsewhere = !place.named;
  if (place.named) return " " + std::string(verb) + " " + named;
  if (place.gone) return " written, but their folder " + named + " is gone";
  const std::string moved = named + " no longer names the folder they were written in";
  if (place.now.empty()) return " written, but " + moved + ", and where that folder is now cannot be told";
  return " " + std::string(verb) + " " + place.now.string() + ": " + moved;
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
