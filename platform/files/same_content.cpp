// Byte comparison of two files, in blocks.
#include "platform/files/same_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace platform {

namespace {

// An open regular file, closed on scope exit.
class ReadFile {
 public:
  // With O_NOFOLLOW a link as the last part of the path fails to open; fd_ is then -1 and
  // regular() answers false.
  explicit ReadFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;

  bool regular(off_t& size) const {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = info.st_size;
    return true;
  }
  // Fills `buffer` up to `wanted` bytes; the count read, -1 on an error.
  ssize_t read(char* buffer, std::size_t wanted) const {
    std::size_t got = 0;
    // Reads on after a short read, so a count below `wanted` means the end of the file.
    // same_content needs this: it compares the two counts, and differing short reads would look
    // like differing files.
    while (got < wanted) {
      const ssize_t n = ::read(fd_, buffer + got, wanted - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
  }

 private:
  int fd_;
};

}  // namespace

bool same_content(const std::filesystem::path& host_a, const std::filesystem::path& host_b) {
  const ReadFile a(host_a);
  const ReadFile b(host_b);
  off_t size_a = 0;
  off_t size_b = 0;
  // Differing sizes settle the answer before any byte is read.
  if (!a.regular(size_a) || !b.regular(size_b) || size_a != size_b) return false;
  std::array<char, 65536> block_a;
  std::array<char, 65536> block_b;
  for (;;) {
    const ssize_t got_a = a.read(block_a.data(), block_a.size());
    const ssize_t got_b = b.read(block_b.data(), block_b.size());
    // Sizes were equal at the start, but a file may change meanwhile. The negative test comes
    // first because two failed reads would give equal counts of -1.
    if (got_a < 0 || got_a != got_b) return false;
    // Both files ended together and every block before matched; two empty files arrive here at
    // once.
    if (got_a == 0) return true;
    if (std::memcmp(block_a.data(), block_b.data(), static_cast<std::size_t>(got_a)) != 0) return false;
  }
}

}  // namespace platform
