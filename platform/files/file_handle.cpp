// CreateFile's sharing over advisory locks on the host file.
#include "platform/files/file_handle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/file_attributes.h"
#include "platform/files/ini_file.h"
#include "platform/files/path_mapping.h"
#include "platform/text/last_error.h"

namespace platform {

namespace {

Win32Error fail(Win32Error error) {
  set_last_error(error);
  return error;
}

// 0 means no lock. Sharing deletion wins over the rest: 0x5 takes none, 0x3 a shared lock, 0 an
// exclusive one. Sharing reading and sharing writing are not told apart.
int lock_operation(std::uint32_t share) {
  if ((share & kFileShareDelete) != 0) return 0;
  return (share & (kFileShareRead | kFileShareWrite)) != 0 ? LOCK_SH : LOCK_EX;
}

}  // namespace

Win32Error FileHandle::open(std::string_view windows_path, std::uint32_t access, std::uint32_t share,
                            CreationDisposition disposition, FileHandle& out, std::uint32_t flags) {
  // Closing first frees the lock `out` may still hold, so opening the same file again through one
  // object does not collide with itself. After a failure `out` is closed.
  out.close();
  MappedPath mapped = map_windows_path(windows_path);
  if (!mapped) return fail(mapped.error());
  const std::filesystem::path& host = mapped.host();

  const bool no_links = (flags & kFileFlagOpenReparsePoint) != 0;
  struct stat info;
  // Only lstat can report a link, so the link test below takes effect just when the caller passed
  // the flag.
  const bool exists = (no_links ? ::lstat(host.c_str(), &info) : ::stat(host.c_str(), &info)) == 0;
  if (exists && S_ISLNK(info.st_mode)) return fail(kErrorAccessDenied);
  if (exists && S_ISDIR(info.st_mode)) return fail(kErrorAccessDenied);
  if (exists && disposition == CreationDisposition::CreateNew) return fail(kErrorFileExists);
  if (!exists && (disposition == CreationDisposition::OpenExisting ||
                  disposition == CreationDisposition::TruncateExisting)) {
    return fail(file_error_from_errno(ENOENT, host));
  }
  // Emptying an existing file counts as writing even when the caller asked only to read, so the
  // read-only test and the open mode below both cover it.
  const bool truncate = exists && (disposition == CreationDisposition::CreateAlways ||
                                   disposition == CreationDisposition::TruncateExisting);
  const bool writes = (access & kGenericWrite) != 0 || truncate;
  // Tested explicitly because the host's permission bits do not stop a privileged process.
  if (exists && writes && host_file_read_only(host)) {
    return fail(kErrorAccessDenied);
  }

  // O_CLOEXEC also matters for sharing: a started program that inherited the descriptor would keep
  // the lock after this handle is closed. O_NOFOLLOW catches a link put in place after the lstat.
  int open_flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (no_links ? O_NOFOLLOW : 0);
  if ((access & kGenericRead) != 0 && writes) {
    open_flags |= O_RDWR;
  } else if (writes) {
    open_flags |= O_WRONLY;
  } else {
    open_flags |= O_RDONLY;
  }
  // O_EXCL makes CreateNew fail on a file that appeared after the stat above.
  if (!exists) open_flags |= O_CREAT | (disposition == CreationDisposition::CreateNew ? O_EXCL : 0);
  UniqueFd fd(::open(host.c_str(), open_flags, kHostFileMode));
  if (!fd.valid()) {
    if (errno == ELOOP) return fail(kErrorAccessDenied);
    return fail(errno == EEXIST ? kErrorFileExists : file_error_from_errno(errno, host));
  }
  // Asks the opened file itself, since the path may have changed meanwhile; FIFOs and devices are
  // turned away here.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return fail(kErrorAccessDenied);
  // Blocking reads and writes from here on; the flag only kept a FIFO from hanging the open.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

  // The lock belongs to this open, so a second open in the same process conflicts like one in
  // another. LOCK_NB answers a conflict at once, and a failed return closes `fd`.
  if (int operation = lock_operation(share); operation != 0 && ::flock(fd.get(), operation | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? kErrorSharingViolation : file_error_from_errno(errno, host));
  }
  // Cut only once the file is ours: an open that loses to a holder changes nothing.
  if (truncate && ::ftruncate(fd.get(), 0) != 0) return fail(file_error_from_errno(errno, host));

  out.fd_ = std::move(fd);
  // A truncating open is recorded with write access, so write() works on it even if only reading
  // was asked for.
  out.access_ = access | (writes ? kGenericWrite : 0);
  // Callers tell a found file from a created one by the last error, as the result is success for
  // both.
  set_last_error(exists && (disposition == CreationDisposition::CreateAlways ||
                            disposition == CreationDisposition::OpenAlways)
                     ? kErrorAlreadyExists
                     : kErrorSuccess);
  return kErrorSuccess;
}

// Repeats until all bytes are out, since one system call may take only part. On a failure, the
// bytes written before it stay in the file.
Win32Error FileHandle::write(std::span<const std::uint8_t> bytes) {
  if (!fd_.valid()) return fail(kErrorInvalidHandle);
  if ((access_ & kGenericWrite) == 0) return fail(kErrorAccessDenied);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk or quota keeps its own error, and its mapping does not look at the path, so an
      // empty one will do.
      return fail(errno == ENOSPC || errno == EDQUOT ? file_error_from_errno(errno, {}) : kErrorAccessDenied);
    }
    done += static_cast<std::size_t>(n);
  }
  return kErrorSuccess;
}

// One successful read may give fewer bytes than the buffer holds; only an interrupted call is
// repeated. `read` is 0 after any failure.
Win32Error FileHandle::read(std::span<std::uint8_t> buffer, std::size_t& read) {
  read = 0;
  if (!fd_.valid()) return fail(kErrorInvalidHandle);
  if ((access_ & kGenericRead) == 0) return fail(kErrorAccessDenied);
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) {
      read = static_cast<std::size_t>(n);
      return kErrorSuccess;
    }
    if (errno != EINTR) return fail(kErrorReadFault);
  }
}

// Asks the host each time, so growth through other handles shows. `bytes` is untouched on failure.
Win32Error FileHandle::size(std::uint64_t& bytes) const {
  struct stat info;
  if (!fd_.valid() || ::fstat(fd_.get(), &info) != 0) return fail(kErrorInvalidHandle);
  bytes = static_cast<std::uint64_t>(info.st_size);
  return kErrorSuccess;
}

Win32Error FileHandle::flush() {
  if (!fd_.valid()) return fail(kErrorInvalidHandle);
  return ::fsync(fd_.get()) == 0 ? kErrorSuccess : fail(kErrorWriteFault);
}

// Callers must go by `error`, not held(): for a link the result is success with nothing held.
// Reading access is enough for an exclusive flock.
ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& host, Win32Error& error) {
  error = kErrorSuccess;
  UniqueFd fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) {
    // A link is removed or moved as itself and is never held.
    error = errno == ELOOP ? kErrorSuccess : file_error_from_errno(errno, host);
    return;
  }
  // Fails while any handle holds a shared or exclusive lock; a handle that shares deletion holds
  // none and does not block this.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? kErrorSharingViolation : file_error_from_errno(errno, host);
    return;
  }
  // Kept only once the lock is won; closing the descriptor with the object releases it.
  fd_ = std::move(fd);
}

}  // namespace platform
