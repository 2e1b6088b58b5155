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

#include "platform/files/folder_walk.h"
#include "platform/process/unique_fd.h"

namespace mainjob {

class PageFolder {
 public:
  // Makes `path` if need be (with `make`) and opens it by the one opener
  // (a link on the way only where the link rule follows it); refused, with
  // a line naming the folder, when the rule refuses a link on the way, or
  // the folder is no folder, another user's or not writable. *problem empty
  // on success; the folders made for it go to `made` when given.
  static std::shared_ptr<const PageFolder> Open(const std::filesystem::path& path, bool make, std::string* problem,
                                                std::vector<platform::MadeFolder>* made = nullptr);
  // The folder `name` inside this one (made if need be with `make`), walked
  // from this folder's handle, never from its path, and checked as Open
  // checks; its path is this folder's path and `name`.
  std::shared_ptr<const PageFolder> OpenBelow(const std::string& name, bool make, std::string* problem) const;
  // The folder `fd` refers to, taken over (made and checked by the caller).
  PageFolder(std::filesystem::path path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // A file's path as the user reads it in a line.
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Where the folder is now: whether its path, walked again by the same
  // opener, still leads to it, and else its present path.
  platform::FolderPlace Place() const { return platform::find_folder(fd(), path_); }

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

// Where what a job wrote into `folder` is, said after its count ("4 page
// sides" + this): `verb` and the folder's path when that path still leads
// to it; else its present path and that the path no longer leads there,
// or that it is gone, and *elsewhere set.
std::string WhereWritten(const PageFolder& folder, std::string_view verb, bool* elsewhere);

// Opens `name` in `folder` as a folder of this user, never through a link;
// -1 with errno (ELOOP for a link, EPERM for another user's).
int OpenOwnFolderAt(int folder, const char* name);

}  // namespace mainjob
