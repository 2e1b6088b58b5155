// The one writer of files put in place.
#include "platform/files/placed_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/files/folder_entries.h"
#include "platform/files/folder_walk.h"

namespace platform {

namespace {

// "<name>.<16 hex digits>.dune9x-new"
constexpr std::string_view kStagedSuffix = ".dune9x-new";
// This must agree with the width in new_staged_name's "%016llx", because is_staged_name_of tells a
// staged name by its exact length.
constexpr std::size_t kTagDigits = 16;
// O_CREAT with O_EXCL fails with EEXIST when anything stands at the name, even a dangling link.
// StagedFile::begin relies on that to try another name.
constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

std::error_code from_errno(int error) { return {error, std::generic_category()}; }

std::string new_staged_name(const std::string& name) {
  // One generator per thread, seeded on its first use, so threads share no state and need no lock
  // here.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char tag[kTagDigits + 1];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
  return name + "." + tag + std::string(kStagedSuffix);
}

// A staged name a killed writer left taken away: a regular file only once
// no live writer holds it, anything else (a link, a pipe) as a name, never
// opened. A folder stays.
void remove_left(int folder, const std::string& staged) {
  struct stat info;
  // The entry itself is judged, not what a link leads to. A name that has gone meanwhile ends here
  // too.
  if (::fstatat(folder, staged.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode)) return;
  if (S_ISREG(info.st_mode)) {
    remove_if_no_writer_holds(folder, staged);
  } else {
    ::unlinkat(folder, staged.c_str(), 0);
  }
}

}  // namespace

bool remove_if_no_writer_holds(int folder, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting if the name is a pipe; the S_ISREG test then turns it
  // away. A read-only handle is enough for flock.
  const UniqueFd held(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info;
  // The order matters: the lock comes first, then the check that the name still belongs to the
  // locked file, then the removal while the lock is held. LOCK_NB makes a live writer's lock an
  // immediate false instead of a wait.
  return held.valid() && ::fstat(held.get(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::flock(held.get(), LOCK_EX | LOCK_NB) == 0 && still_named(folder, name, held.get()) &&
         ::unlinkat(folder, name.c_str(), 0) == 0;
}

void remove_left_staged_names(int folder, const std::string& name) {
  const auto staged = [&name](std::string_view entry) { return is_staged_name_of(std::string(entry), name); };
  for (const std::string& left : folder_entries(folder, staged)) remove_left(folder, left);
}

bool is_staged_name_of(const std::string& entry, const std::string& name) {
  // For "a.ini" a staged name has 5 + 1 + 16 + 11 = 33 bytes. The exact length keeps staged names
  // of "a.ini.bak" from counting as those of "a.ini", although they share the prefix and the
  // suffix.
  if (entry.size() != name.size() + 1 + kTagDigits + kStagedSuffix.size() || !entry.starts_with(name + ".") ||
      !entry.ends_with(kStagedSuffix)) {
    return false;
  }
  const std::string_view tag = std::string_view(entry).substr(name.size() + 1, kTagDigits);
  return tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// On failure `error` is set and the result holds no file, so write, copy_from and put_in_place on
// it return EBADF. The folder handle is borrowed and must stay open as long as the StagedFile
// lives.
StagedFile StagedFile::begin(int folder, std::string name, mode_t mode, std::error_code& error) {
  remove_left_staged_names(folder, name);
  // A name already taken and a file lost before it was locked lead to another try with a new tag;
  // other open errors end the loop. After the eighth try `error` still holds the last reason, as
  // it is cleared only on success.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string staged = new_staged_name(name);
    UniqueFd file(::openat(folder, staged.c_str(), kCreate, mode));
    if (!file.valid()) {
      error = from_errno(errno);
      if (errno == EEXIST) continue;
      break;
    }
    // Held while it is written, so no writer takes it for a dead one's; one
    // that took it in the moment before is seen by the name it removed.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || !still_named(folder, staged, file.get())) {
      error = from_errno(EBUSY);
      continue;
    }
    error.clear();
    return StagedFile(folder, std::move(name), std::move(staged), std::move(file));
  }
  return StagedFile(folder, std::move(name), {}, UniqueFd());
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (!file_.valid()) return;
  // The name is removed only while it still belongs to this file, and before the handle closes,
  // since closing it gives up the lock that marks the writer as alive.
  if (still_named(folder_, staged_, file_.get())) ::unlinkat(folder_, staged_.c_str(), 0);
  file_.reset();
}

std::error_code StagedFile::write(std::span<const std::uint8_t> bytes) {
  if (!file_.valid()) return from_errno(EBADF);
  // A write may take only part of the bytes, so the span shrinks by what was taken until it is
  // empty. After an error the earlier part stays in the staged file.
  while (!bytes.empty()) {
    const ssize_t written = ::write(file_.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return from_errno(errno);
    // A write that takes nothing would repeat forever, so it is reported as a full disk.
    if (written == 0) return from_errno(ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code StagedFile::copy_from(const std::filesystem::path& source) {
  if (!file_.valid()) return from_errno(EBADF);
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!in.valid() || ::fstat(in.get(), &info) != 0) return from_errno(errno);
  if (!S_ISREG(info.st_mode)) return from_errno(EINVAL);
  // fchmod is not subject to the umask, so the source's bits arrive whole. The mask drops
  // set-user-ID, set-group-ID and sticky: 04755 becomes 0755.
  if (::fchmod(file_.get(), info.st_mode & 0777) != 0) return from_errno(errno);
  // sendfile moves `offset` on itself, so the loop has no step. The size was read once; bytes
  // added to the source later are not copied.
  for (off_t offset = 0; offset < info.st_size;) {
    const ssize_t sent = ::sendfile(file_.get(), in.get(), &offset, static_cast<std::size_t>(info.st_size - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return from_errno(errno);
    if (sent == 0) break;  // the source was cut short meanwhile
  }
  return {};
}

std::error_code StagedFile::put_in_place(Flush flush) {
  if (!file_.valid()) return from_errno(EBADF);
  std::error_code error;
  // The flush comes before the rename, so the name never leads to data that has not yet reached
  // the disk.
  if (flush == Flush::ToDisk && ::fsync(file_.get()) != 0) {
    error = from_errno(errno);
  } else if (::renameat(folder_, staged_.c_str(), folder_, name_.c_str()) != 0) {
    error = from_errno(errno);
  } else {
    // With the handle gone, the destructor's discard finds nothing to do, and the lock ends.
    file_.reset();
    return {};
  }
  discard();
  return error;
}

UniqueFd open_folder_for_placing(const std::filesystem::path& folder, std::error_code& error) {
  // Walked as every program walks a path; the folder itself is never a link.
  FolderWalk walk;
  walk.last_may_be_link = false;
  WalkedFolder opened = open_folder(AT_FDCWD, folder.empty() ? std::filesystem::path(".") : folder, walk);
  // EIO stands in when a refusal carries no error number, so an invalid handle always comes with
  // an error. The callers test only `error`.
  error = opened.fd.valid() ? std::error_code() : from_errno(opened.refusal.error ? opened.refusal.error : EIO);
  return std::move(opened.fd);
}

std::error_code place_file(int folder, const std::string& name, std::span<const std::uint8_t> bytes, mode_t mode,
                           Flush flush) {
  std::error_code error;
  StagedFile file = StagedFile::begin(folder, name, mode, error);
  if (!error) error = file.write(bytes);
  if (!error) error = file.put_in_place(flush);
  return error;
}

std::error_code place_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode,
                           Flush flush) {
  std::error_code error;
  const UniqueFd folder = open_folder_for_placing(path.parent_path(), error);
  if (error) return error;
  return place_file(folder.get(), path.filename().string(), bytes, mode, flush);
}

std::error_code place_copy_of(const std::filesystem::path& source, const std::filesystem::path& path) {
  std::error_code error;
  const UniqueFd folder = open_folder_for_placing(path.parent_path(), error);
  if (error) return error;
  // `folder` is declared before `file` and so is closed after it, when the destructor may still
  // need it. The copy stays at 0600 until copy_from sets the source's bits.
  StagedFile file = StagedFile::begin(folder.get(), path.filename().string(), 0600, error);
  if (!error) error = file.copy_from(source);
  if (!error) error = file.put_in_place();
  return error;
}

}  // namespace platform
