// The folder a job's pages go to, opened once and used by its handle from
// then on: a folder another user may write in can be swapped for a link
// after it was checked, and a path would follow it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/unique_fd.h"

namespace mainjob {

class PageFolder {
 public:
  // Makes `path` if need be (with `make`) and opens it; refused, with a line
  // naming the folder, when it is a link, no folder, another user's or not
  // writable. *problem empty on success.
  static std::shared_ptr<const PageFolder> Open(const std::filesystem::path& path, bool make, std::string* problem);
  // The folder `fd` refers to, taken over (made and checked by the caller).
  PageFolder(std::filesystem::path path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // A file's path as the user reads it in a line.
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Every `.part` file here whose page name `ours` takes and that no living
  // job holds (each holds a lock on its own while it lives) is removed: a
  // killed job's claims. The page names whose claims went, in name order.
  std::vector<std::string> RemoveDeadClaims(const std::function<bool(std::string_view page)>& ours) const;
  // Removes `part` if no living job holds it; true when it was removed.
  bool RemoveIfDead(const std::string& part) const;

 private:
  std::filesystem::path path_;
  platform::UniqueFd fd_;
};

// Opens `name` in `folder` as a folder of this user, never through a link;
// -1 with errno (ELOOP for a link, EPERM for another user's).
int OpenOwnFolderAt(int folder, const char* name);

}  // namespace mainjob
