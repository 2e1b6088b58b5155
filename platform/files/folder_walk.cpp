// The one folder opener: a walk by handles under the link rule.
#include "platform/files/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

namespace platform {

namespace {

// A path is walked one name at a time, each opened from the handle of the folder before it, so a
// folder renamed on the way can't divert the walk. The kernel never follows a link here:
// open_folder notices it, asks link_may_be_followed, and puts the parts of its target in front of
// the names still to come. Folders made on the way are recorded in the result, also when the walk
// is refused, and remove_made_folders can take them back. find_folder walks a path again to see
// whether it still leads to an open folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// As the kernel counts them (MAXSYMLINKS).
constexpr int kMostLinks = 40;

// Empty names fall away, so "/a//b/" gives "a" and "b"; whether the text began with a slash is for
// the caller to check.
std::deque<std::string> Components(std::string_view text) {
  std::deque<std::string> names;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = std::min(text.find('/', begin), text.size());
    if (end > begin) names.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return names;
}

// Only "." and empty names are left: the component at hand is the last.
bool NothingAfter(const std::deque<std::string>& pending) {
  return std::all_of(pending.begin(), pending.end(), [](const std::string& name) { return name == "."; });
}

// readlinkat doesn't say when it cuts a target short, so a full buffer is taken as cut and
// doubled: a target of 300 characters fills 256, then fits in 512. An empty result means failure.
std::string ReadLink(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t got = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (got < 0) return {};
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

// A link of our own or of root is followed anywhere. Another user's link is followed only in a
// folder that we or root own and that neither group nor others can write. In a root-owned folder
// of mode 1777, a link of some other user is therefore refused.
bool link_may_be_followed(uid_t link_owner, const struct stat& holder) {
  const uid_t self = ::geteuid();
  if (link_owner == self || link_owner == 0) return true;
  return (holder.st_uid == self || holder.st_uid == 0) && (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The place of the refusal is added only when it differs from the path asked for: "folder", "a/b"
// and a refusal at "a" give "folder a/b: a is no folder".
std::string WalkRefusal::said(std::string_view what, const std::filesystem::path& named) const {
  std::string line(what);
  line += " " + named.string();
  if (at != named) line += ": " + at.string();
  switch (kind) {
    case Kind::kNone: return line;
    case Kind::kLinkRefused:
      return line + " is a link of user " + std::to_string(link_owner) +
             " in a folder other users can write: refused";
    case Kind::kLink: return line + " is a link: refused";
    case Kind::kTooManyLinks: return line + ": too many links on the way";
    case Kind::kNotFolder: return line + " is no folder";
    case Kind::kCannotMake: return line + " cannot be made: " + std::strerror(error);
    case Kind::kError: return line + ": " + std::strerror(error);
  }
  return line;
}

WalkedFolder open_folder(int at, const std::filesystem::path& path, const FolderWalk& walk) {
  WalkedFolder result;
  const std::string& text = path.native();
  std::filesystem::path shown;
  // Callers pass errno as an argument, so it is saved before the reset can change it. result.made
  // is kept, which lets the caller undo the folders made so far.
  auto refuse = [&](WalkRefusal::Kind kind, int error) {
    result.fd.reset();
    result.refusal.kind = kind;
    result.refusal.error = error;
    result.refusal.at = shown.empty() ? std::filesystem::path(".") : shown;
    return std::move(result);
  };
  if (text.empty()) return refuse(WalkRefusal::Kind::kError, ENOENT);
  const bool absolute = text.front() == '/';
  // Even a relative walk starts on a handle of its own, so moving on never closes the caller's
  // `at`.
  UniqueFd current(absolute ? ::open("/", kFolderFlags) : ::openat(at, ".", kFolderFlags));
  if (absolute) shown = "/";
  if (!current.valid()) return refuse(WalkRefusal::Kind::kError, errno);
  std::deque<std::string> pending = Components(text);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    shown /= name;
    // In "a/." the name "a" counts as last, so a trailing dot doesn't get a link past
    // last_may_be_link.
    const bool last = NothingAfter(pending);
    UniqueFd next(::openat(current.get(), name.c_str(), kFolderFlags));
    if (!next.valid() && errno == ENOENT && walk.make && name != "..") {
      const bool made = ::mkdirat(current.get(), name.c_str(), walk.mode) == 0;
      // EEXIST means that someone else made the folder in between; it is opened like any other but
      // not recorded as ours.
      if (!made && errno != EEXIST) return refuse(WalkRefusal::Kind::kCannotMake, errno);
      next.reset(::openat(current.get(), name.c_str(), kFolderFlags));
      struct stat opened{};
      if (made && next.valid() && ::fstat(next.get(), &opened) == 0) {
        // The parent handle is duplicated because `current` moves on, and device and inode are
        // kept so that a later removal can tell this folder from another of the same name.
        result.made.push_back(
            MadeFolder{UniqueFd(::fcntl(current.get(), F_DUPFD_CLOEXEC, 0)), name, opened.st_dev, opened.st_ino});
      }
    }
    if (next.valid()) {
      current = std::move(next);
      continue;
    }
    // Saved now, since the fstatat below may overwrite errno.
    const int error = errno;
    struct stat link{};
    // Both codes can stand for a link, and ENOTDIR for a plain file as well, so the entry itself
    // is looked at.
    const bool is_link = (error == ELOOP || error == ENOTDIR) &&
                         ::fstatat(current.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(link.st_mode);
    if (!is_link) {
      return refuse(error == ENOTDIR ? WalkRefusal::Kind::kNotFolder : WalkRefusal::Kind::kError, error);
    }
    if (last && !walk.last_may_be_link) return refuse(WalkRefusal::Kind::kLink, ELOOP);
    struct stat holder{};
    if (::fstat(current.get(), &holder) != 0) return refuse(WalkRefusal::Kind::kError, errno);
    if (!link_may_be_followed(link.st_uid, holder)) {
      result.refusal.link_owner = link.st_uid;
      return refuse(WalkRefusal::Kind::kLinkRefused, ELOOP);
    }
    // Counted over the whole walk, so a link that leads to itself ends here instead of going round
    // forever.
    if (++links > kMostLinks) return refuse(WalkRefusal::Kind::kTooManyLinks, ELOOP);
    const std::string target = ReadLink(current.get(), name);
    if (target.empty()) return refuse(WalkRefusal::Kind::kError, errno != 0 ? errno : ENOENT);
    std::deque<std::string> through = Components(target);
    // The target is read from the link's own folder, where `current` still stands. In "a/b/c" with
    // "b" a link to "x/y", the names left become "x", "y", "c", walked from "a".
    pending.insert(pending.begin(), through.begin(), through.end());
    shown = shown.parent_path();
    // An absolute target starts again at the root, whatever folder held the link.
    if (target.front() == '/') {
      current.reset(::open("/", kFolderFlags));
      shown = "/";
      if (!current.valid()) return refuse(WalkRefusal::Kind::kError, errno);
    }
  }
  result.fd = std::move(current);
  return result;
}

void remove_made_folders(std::vector<MadeFolder>& made) {
  // Folders were recorded from the outside in, so taking them from the back empties each before
  // its parent's turn. One that was replaced, moved or filled meanwhile stays, and it and those
  // around it remain in `made`.
  while (!made.empty()) {
    const MadeFolder& folder = made.back();
    struct stat named{};
    if (::fstatat(folder.parent.get(), folder.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(named.st_mode) || named.st_dev != folder.device || named.st_ino != folder.inode ||
        ::unlinkat(folder.parent.get(), folder.name.c_str(), AT_REMOVEDIR) != 0) {
      return;  // the folders around one that stays stay too
    }
    made.pop_back();
  }
}

FolderPlace find_folder(int fd, const std::filesystem::path& named) {
  FolderPlace place;
  struct stat opened{};
  if (::fstat(fd, &opened) != 0) return place;
  // Walks the path afresh under the same link rule; a refusal counts as no longer named.
  const WalkedFolder again = open_folder(AT_FDCWD, named);
  struct stat found{};
  place.named = again.fd.valid() && ::fstat(again.fd.get(), &found) == 0 && found.st_dev == opened.st_dev &&
                found.st_ino == opened.st_ino;
  if (place.named) {
    place.now = named;
    return place;
  }
  // A removed folder keeps no link to it; the kernel still names one that moved.
  place.gone = opened.st_nlink == 0;
  if (place.gone) return place;
  std::string now(4096, '\0');
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t got = ::readlink(self.c_str(), now.data(), now.size());
  // A text that fills the buffer may be cut, and one without a leading slash is no usable path; in
  // both cases place.now is not set.
  if (got > 0 && static_cast<std::size_t>(got) < now.size() && now.front() == '/') {
    now.resize(static_cast<std::size_t>(got));
    place.now = now;
  }
  return place;
}

}  // namespace platform
