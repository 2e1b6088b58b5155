// File and folder operations with Windows' rules on the host's drive tree.
#include "platform/files/file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <string>

#include "platform/files/file_attributes.h"
#include "platform/files/ini_file.h"
#include "platform/files/file_handle.h"
#include "platform/files/path_mapping.h"
#include "platform/files/pending_file_operations.h"
#include "platform/process/image_errors.h"
#include "platform/security/file_security.h"
#include "platform/text/last_error.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Every public call here follows one path: map turns the Windows path into a host path,
// lstat_entry looks at the entry without following links, the Windows refusals are checked, and a
// system call then does the work. The result leaves through done, which sets the thread's last
// error even on success. Locks on regular files are taken before the entry is unlinked or renamed
// and held until the call returns. A copy is built under a staging name in the target's folder and
// takes the target's name in its last step. Security records are dropped or moved only once the
// disk has changed.
Win32Error done(Win32Error error) {
  set_last_error(error);
  return error;
}

// The host path of a Windows path, or the mapping's error.
Win32Error map(std::string_view windows_path, fs::path& host) {
  MappedPath mapped = map_windows_path(windows_path);
  if (!mapped) return mapped.error();
  host = mapped.host();
  return kErrorSuccess;
}

// Looks at the entry itself, so a link whose target is missing still counts as existing and
// callers can treat links apart from what they point to.
bool lstat_entry(const fs::path& host, struct stat& info) { return ::lstat(host.c_str(), &info) == 0; }

// A name beside `target` for building a file that replaces it at once.
fs::path staging_name(const fs::path& target) {
  // One generator per thread needs no locking and is seeded only on the thread's first call.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // Staying in the target's folder keeps both names on one file system, which rename and link
  // require. For "a/b.txt" the result looks like "a/.~b.txt.123.tmp".
  return target.parent_path() / (".~" + target.filename().string() + "." + std::to_string(random()) + ".tmp");
}

// Copies from the current offset of `from` until end of file. On an error, the part already
// written stays in `to`, so the caller has to discard it.
Win32Error copy_bytes(int from, int to) {
  std::array<char, 65536> buffer;
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return kErrorSuccess;
    if (n < 0) {
      if (errno == EINTR) continue;
      return kErrorReadFault;
    }
    // A write may take less than it was given: if 40000 of 65536 bytes go out, the next round
    // writes the remaining 25536 from where it stopped.
    for (ssize_t written = 0; written < n;) {
      ssize_t w = ::write(to, buffer.data() + written, static_cast<std::size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno == ENOSPC || errno == EDQUOT ? kErrorDiskFull : kErrorWriteFault;
      }
      written += w;
    }
  }
}

// Checks that an existing target may be replaced; `lock` then holds it.
Win32Error check_replaceable(const fs::path& target, std::optional<ExclusiveFileLock>& lock) {
  struct stat info;
  // Nothing at the target means nothing to protect, and `lock` stays empty.
  if (!lstat_entry(target, info)) return kErrorSuccess;
  if (S_ISDIR(info.st_mode)) return kErrorAccessDenied;
  // A link is replaced as an entry of its own, so the attributes and locks of the file it points
  // to don't matter.
  if (S_ISLNK(info.st_mode)) return kErrorSuccess;
  if (host_file_read_only(target)) return kErrorAccessDenied;
  Win32Error error = kErrorSuccess;
  // The lock lives in the caller's optional, so it outlasts this check and covers the caller's
  // later rename.
  lock.emplace(target, error);
  return error;
}

}  // namespace

// Leaves the checks to mkdir, which tests and creates in one step; an existing entry or a missing
// parent comes back through errno.
Win32Error create_directory(std::string_view windows_path) {
  fs::path host;
  if (Win32Error error = map(windows_path, host); error != kErrorSuccess) return done(error);
  if (::mkdir(host.c_str(), kHostDirectoryMode) != 0) return done(file_error_from_errno(errno, host));
  return done(kErrorSuccess);
}

Win32Error remove_directory(std::string_view windows_path) {
  fs::path host;
  if (Win32Error error = map(windows_path, host); error != kErrorSuccess) return done(error);
  struct stat info;
  if (!lstat_entry(host, info)) return done(file_error_from_errno(errno, host));
  if (S_ISLNK(info.st_mode)) {
    struct stat target;
    // stat follows the link, so a link to a file and a link that leads nowhere both get
    // ERROR_DIRECTORY; only the link to a folder is unlinked, and the folder behind it stays.
    if (::stat(host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return done(kErrorDirectory);
    return done(::unlink(host.c_str()) == 0 ? kErrorSuccess : file_error_from_errno(errno, host));
  }
  if (!S_ISDIR(info.st_mode)) return done(kErrorDirectory);
  if (host_file_read_only(host)) return done(kErrorAccessDenied);
  if (::rmdir(host.c_str()) != 0) {
    // POSIX lets rmdir answer EEXIST for a folder that still has entries, so here the code means
    // "not empty", not "already exists".
    return done(errno == EEXIST ? kErrorDirNotEmpty : file_error_from_errno(errno, host));
  }
  // Comes after the removal, so that a refused call leaves the folder's security record in place.
  forget_file_security(host);
  return done(kErrorSuccess);
}

Win32Error delete_file(std::string_view windows_path) {
  fs::path host;
  if (Win32Error error = map(windows_path, host); error != kErrorSuccess) return done(error);
  struct stat info;
  if (!lstat_entry(host, info)) return done(file_error_from_errno(errno, host));
  if (S_ISDIR(info.st_mode)) return done(kErrorAccessDenied);
  // A link skips the read-only test and the lock, because only the link goes and the file behind
  // it is untouched.
  if (!S_ISLNK(info.st_mode)) {
    if (host_file_read_only(host)) return done(kErrorAccessDenied);
    Win32Error error = kErrorSuccess;
    // Held across the unlink, so the file can't be opened against the lock between check and
    // removal.
    ExclusiveFileLock lock(host, error);
    if (error != kErrorSuccess) return done(error);
    if (::unlink(host.c_str()) != 0) return done(file_error_from_errno(errno, host));
  } else if (::unlink(host.c_str()) != 0) {
    return done(file_error_from_errno(errno, host));
  }
  forget_file_security(host);
  return done(kErrorSuccess);
}

Win32Error copy_file(std::string_view from, std::string_view to, bool fail_if_exists) {
  fs::path source;
  fs::path target;
  if (Win32Error error = map(from, source); error != kErrorSuccess) return done(error);
  if (Win32Error error = map(to, target); error != kErrorSuccess) return done(error);

  FileHandle reader;
  // The bytes are not read through this handle: it holds the source under its share mode until the
  // function returns, while `in` below does the reading.
  if (Win32Error error = FileHandle::open(from, kGenericRead, kFileShareRead, CreationDisposition::OpenExisting,
                                          reader);
      error != kErrorSuccess) {
    return done(error);
  }
  struct stat info;
  // An early answer that saves the copying; the link step below decides again at the moment the
  // target is named.
  if (lstat_entry(target, info) && fail_if_exists) return done(kErrorFileExists);
  std::optional<ExclusiveFileLock> target_lock;
  if (Win32Error error = check_replaceable(target, target_lock); error != kErrorSuccess) return done(error);
  if (!fs::is_directory(target.parent_path())) return done(kErrorPathNotFound);

  const fs::path staged = staging_name(target);
  // O_EXCL makes the open fail if anything, even a link, already has the staging name, so no other
  // file is written over.
  UniqueFd out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kHostFileMode));
  if (!out.valid()) return done(file_error_from_errno(errno, staged));
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  Win32Error error = in.valid() ? copy_bytes(in.get(), out.get()) : file_error_from_errno(errno, source);
  // Set while the file still has its staging name, so the target never appears with the wrong
  // attributes.
  if (error == kErrorSuccess) error = set_host_file_attributes(staged, host_file_attributes(source) & kSettableFileAttributes);
  // link refuses an existing name where rename would replace it. The unlink at the end serves
  // every outcome: after link it drops the second name, after a failure the partial copy, and
  // after rename it finds nothing.
  if (error == kErrorSuccess && fail_if_exists) {
    // No replacing: a target that appeared meanwhile wins.
    if (::link(staged.c_str(), target.c_str()) != 0) error = errno == EEXIST ? kErrorFileExists : file_error_from_errno(errno, target);
  } else if (error == kErrorSuccess && ::rename(staged.c_str(), target.c_str()) != 0) {
    error = file_error_from_errno(errno, target);
  }
  ::unlink(staged.c_str());
  return done(error);
}

Win32Error move_file(std::string_view from, std::string_view to, std::uint32_t flags) {
  // A delayed move is only recorded: the paths are handed on unmapped, and an empty `to` is
  // allowed here, while an immediate move refuses it below.
  if ((flags & kMoveFileDelayUntilReboot) != 0) {
    return done(add_pending_file_operation(from, to, (flags & kMoveFileReplaceExisting) != 0));
  }
  fs::path source;
  fs::path target;
  if (Win32Error error = map(from, source); error != kErrorSuccess) return done(error);
  if (to.empty()) return done(kErrorInvalidParameter);
  if (Win32Error error = map(to, target); error != kErrorSuccess) return done(error);

  struct stat info;
  if (!lstat_entry(source, info)) return done(file_error_from_errno(errno, source));
  std::optional<ExclusiveFileLock> source_lock;
  // Only regular files are locked; folders and links go on to the rename without a lock.
  if (S_ISREG(info.st_mode)) {
    Win32Error error = kErrorSuccess;
    source_lock.emplace(source, error);
    if (error != kErrorSuccess) return done(error);
  }
  struct stat existing;
  const bool target_exists = lstat_entry(target, existing);
  // Device and inode together identify an entry, so two spellings that lead to the same one are
  // recognised. Such a move is no replacement and needs no second lock on a file that source_lock
  // already holds.
  const bool same_entry = target_exists && existing.st_ino == info.st_ino && existing.st_dev == info.st_dev;
  std::optional<ExclusiveFileLock> target_lock;
  if (target_exists && !same_entry) {
    // A folder never replaces an existing entry, even with kMoveFileReplaceExisting.
    if ((flags & kMoveFileReplaceExisting) == 0 || S_ISDIR(info.st_mode)) return done(kErrorAlreadyExists);
    if (Win32Error error = check_replaceable(target, target_lock); error != kErrorSuccess) return done(error);
  }
  // The added slashes make the prefix end at a whole name: "/c/ab/" doesn't start with "/c/a/", so
  // moving "/c/a" to "/c/ab" passes, while "/c/a/b" is refused.
  if (S_ISDIR(info.st_mode) && (target.string() + "/").starts_with(source.string() + "/") && !same_entry) {
    return done(kErrorSharingViolation);  // into itself, as Windows answers
  }
  if (::rename(source.c_str(), target.c_str()) != 0) return done(file_error_from_errno(errno, target));
  move_file_security(source, target);
  if ((flags & kMoveFileWriteThrough) != 0) {
    // A rename changes the folder's entries, not the file's contents, so it is the folder that has
    // to be synced.
    UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
  }
  return done(kErrorSuccess);
}

}  // namespace platform
