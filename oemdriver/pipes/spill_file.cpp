// Spill file: O_TMPFILE in a 0700 folder, mkstemp + unlink where the file
// system has no unnamed files; space reserved up front so that a full disk
// shows at the job's start rather than as a corrupted page.
#include "oemdriver/pipes/spill_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace oem {

namespace {

// Gives a pipe a fixed-size file to use as storage, addressed by explicit offsets. The constructor
// makes a private folder, opens a nameless file in it and sets its length, undoing the earlier
// steps if a later one fails. Transfers then loop until every byte has moved or an error number
// can be returned.
std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/') return dir;
  return "/tmp";
}

std::string ErrnoText(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

}  // namespace

SpillFile::SpillFile(std::int64_t size) : size_(size) {
  std::string pattern = TempRoot() + "/dune9x-pipe-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw PipeStorageError(ErrnoText("Can not get temp path", errno));
  folder_ = buffer.data();

  fd_ = open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    std::string name = folder_ + "/EPMXXXXXX";
    std::vector<char> file(name.begin(), name.end());
    file.push_back('\0');
    fd_ = mkostemp(file.data(), O_CLOEXEC);
    // Once unlinked, the file lives only through fd_, and the folder is empty again so that rmdir
    // can succeed.
    if (fd_ >= 0) unlink(file.data());
  }
  if (fd_ < 0) {
    // Saved first, since rmdir may overwrite errno.
    int error = errno;
    rmdir(folder_.c_str());
    throw PipeStorageError(ErrnoText("Can not create temp file", error));
  }
  int error = posix_fallocate(fd_, 0, static_cast<off_t>(size));
  // posix_fallocate returns its error instead of setting errno. A size of 0 gives EINVAL and also
  // lands here; ftruncate sets the length without reserving space.
  if (error == EOPNOTSUPP || error == EINVAL) error = ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
  if (error != 0) {
    // The destructor doesn't run when a constructor throws, so descriptor and folder are released
    // here.
    close(fd_);
    rmdir(folder_.c_str());
    throw PipeStorageError(ErrnoText("DISK_FULL:Set End of File Error", error));
  }
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) close(fd_);
  rmdir(folder_.c_str());
}

int SpillFile::WriteAt(std::int64_t offset, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    // pwrite leaves the shared file position alone, so a concurrent ReadAt isn't disturbed.
    ssize_t done = pwrite(fd_, bytes, length, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    // No progress counts as a full disk; retrying could loop forever.
    if (done == 0) return ENOSPC;
    bytes += done;
    offset += done;
    length -= static_cast<std::size_t>(done);
  }
  return 0;
}

int SpillFile::ReadAt(std::int64_t offset, void* data, std::size_t length) {
  auto* bytes = static_cast<char*>(data);
  while (length > 0) {
    ssize_t done = pread(fd_, bytes, length, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return EIO;  // the file is never shorter than its ring
    bytes += done;
    offset += done;
    length -= static_cast<std::size_t>(done);
  }
  return 0;
}

}  // namespace oem
