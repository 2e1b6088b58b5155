// Owner-only appends and creation times of the log and dump files.
#include "oemdriver/debuglog/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/sync/file_lock_wait.h"

namespace oem {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool WriteAll(int fd, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (length > 0) {
    ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool AppendToHostFile(const std::filesystem::path& file, const void* data, std::size_t length, unsigned mode) {
  const bool create_new = (mode & 0xFF) == kAppendCreateNew;
  if (create_new && length == 0) {
    std::error_code ignored;
    return std::filesystem::remove(file, ignored) || !std::filesystem::exists(file, ignored);
  }
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (create_new ? O_TRUNC : 0);
  // Scanned data and logs may hold document content: readable by the owner only.
  FileDescriptor fd(::open(file.c_str(), flags, 0600));
  if (fd.get() < 0) return false;
  // Shared append, serialised: a second process's lines are kept whole
  // instead of being refused by an exclusive open. A holder that keeps the
  // lock past the bound (stopped, stuck) costs these lines, never the
  // caller's thread for ever.
  if (platform::sync_detail::lock_within_bound(fd.get(), "the log file " + file.string()) !=
      platform::sync_detail::LockWait::kTaken)
    return false;
  bool ok = WriteAll(fd.get(), data, length);
  ::flock(fd.get(), LOCK_UN);
  return ok;
}

bool FileCreationTime(const std::filesystem::path& file, std::int64_t& seconds_since_epoch) {
  struct statx info {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return false;
  std::int64_t earliest = info.stx_mtime.tv_sec;
  if ((info.stx_mask & STATX_BTIME) != 0) earliest = std::min<std::int64_t>(earliest, info.stx_btime.tv_sec);
  seconds_since_epoch = earliest;
  return true;
}

}  // namespace oem
