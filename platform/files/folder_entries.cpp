// Listing a folder through its handle.
#include "platform/files/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Folders and files are handled through open descriptors, so a rename on the way to them doesn't
// matter. The listing opens "." afresh and leaves the caller's handle where it was.
std::vector<std::string> folder_entries(int folder, const std::function<bool(std::string_view name)>& wanted) {
  std::vector<std::string> names;
  // A handle of its own: the listing moves its offset.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  // On success the stream owns `listing` and closedir closes it; on failure it is still ours to
  // close.
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && wanted(name)) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// An open file's inode number isn't reused, so device and inode settle the question. A link now at
// the name counts as another file.
bool still_named(int folder, const std::string& name, int fd) {
  struct stat mine, there;
  return ::fstat(fd, &mine) == 0 && ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

}  // namespace platform
