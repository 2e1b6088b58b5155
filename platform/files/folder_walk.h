// Opening a folder by its path the one way every program does: component by
// component from a handle, never letting the kernel follow a link.
//
// Each component is opened with O_NOFOLLOW|O_DIRECTORY relative to the one
// before it (a relative path starts at the given handle, or the working
// folder; an absolute one at "/"), and missing folders are made with mkdirat
// when asked. A link on the way is followed only where the kernel's
// protected_symlinks rule would follow it, made stricter: the link belongs to
// this user or to root, or it stands in a folder no other user can write
// (owned by this user or root, not writable by group or others). Any other
// link is refused, naming it: another user who may write a folder on the path
// could otherwise send what this program makes, or reads, anywhere.
// ".." goes to the parent of the folder reached, as the kernel's own walk
// does, never textually back across a link that was followed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/unique_fd.h"

namespace platform {

struct FolderWalk {
  bool make = false;            // missing folders are made, with `mode` less the umask
  mode_t mode = 0777;
  bool last_may_be_link = true;  // false: the folder itself is never a link (the machine root)
};

// Why a walk stopped, and where.
struct WalkRefusal {
  enum class Kind { kNone, kLinkRefused, kLink, kTooManyLinks, kNotFolder, kCannotMake, kError };
  Kind kind = Kind::kNone;
  int error = 0;              // errno (ELOOP for a link refused)
  std::filesystem::path at;   // the component it stopped at, as walked
  uid_t link_owner = 0;       // kLinkRefused: whose link it is

  explicit operator bool() const { return kind != Kind::kNone; }
  // The line naming it: "<what> <named>[: <at>] <why>".
  std::string said(std::string_view what, const std::filesystem::path& named) const;
};

// A folder the walk made, by its parent's handle, so that a caller can take
// it back unused without walking the path again.
struct MadeFolder {
  UniqueFd parent;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

struct WalkedFolder {
  UniqueFd fd;                    // invalid when refused
  WalkRefusal refusal;
  std::vector<MadeFolder> made;   // outermost first
};

// Whether a link owned by `link_owner` in the folder `holder` describes may be
// followed (the rule above).
bool link_may_be_followed(uid_t link_owner, const struct stat& holder);

// Opens the folder `path` names (relative paths from `at`, AT_FDCWD for the
// working folder).
WalkedFolder open_folder(int at, const std::filesystem::path& path, const FolderWalk& walk = {});

// Takes back the folders a walk made, innermost first, as long as each is
// still the one made and empty.
void remove_made_folders(std::vector<MadeFolder>& made);

// Where a folder opened by its path `named` is now.
struct FolderPlace {
  bool named = false;          // `named`, walked again, still leads to it
  bool gone = false;           // it was removed
  std::filesystem::path now;   // its present path, when it can be found
};
FolderPlace find_folder(int fd, const std::filesystem::path& named);

}  // namespace platform
