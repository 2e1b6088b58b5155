// Making, writing and reading the scanner's folders relative to their base.
#include "emulator/core/state_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace emulator {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

StateFolder::StateFolder(std::shared_ptr<const platform::UniqueFd> base, fs::path shown)
    : base_(std::move(base)), shown_(std::move(shown)) {}

// Climbs from the path to its nearest existing folder, opens that as the base and keeps the rest
// in below_ without making it: for /a/b/c with only /a present, the base is /a and below_ is b/c.
StateFolder StateFolder::at(const fs::path& path) {
  fs::path existing = fs::absolute(path).lexically_normal();
  std::error_code error;
  while (existing.has_relative_path() && !fs::is_directory(existing, error)) existing = existing.parent_path();
  platform::UniqueFd base(::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.valid()) fail(errno, "cannot open " + existing.string());
  StateFolder folder(std::make_shared<const platform::UniqueFd>(std::move(base)), existing);
  folder.below_ = fs::absolute(path).lexically_normal().lexically_relative(existing);
  if (folder.below_ == ".") folder.below_.clear();
  return folder;
}

// Touches no disk: the child shares the open base and only its relative part changes.
StateFolder StateFolder::operator/(const fs::path& below) const {
  StateFolder child = *this;
  child.below_ /= below;
  return child;
}

// Walks down from the base descriptor one level at a time, looking each name up in the folder just
// opened. The caller owns the descriptor returned.
platform::UniqueFd StateFolder::open(bool make) const {
  // A duplicate, because current is replaced at each level while the shared base must stay open.
  platform::UniqueFd current(::fcntl(base_->get(), F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) fail(errno, "cannot use " + shown_.string());
  fs::path reached = shown_;
  for (const fs::path& level : below_) {
    if (level.empty() || level == ".") continue;
    reached /= level;
    // Into a removed folder nothing can be made: the base is never made again.
    // The scanner's state is its machine root owner's alone, as the root is.
    if (make && ::mkdirat(current.get(), level.c_str(), 0700) != 0 && errno != EEXIST) {
      fail(errno, "cannot make " + reached.string());
    }
    // Also settles what EEXIST left open: a plain file or symbolic link of that name fails here.
    platform::UniqueFd next(::openat(current.get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) fail(errno, "cannot open " + reached.string());
    current = std::move(next);
  }
  return current;
}

// Writes a temporary beside the target and renames it over the name, so a reader finds the old
// contents or the new, not a half-written file. A failure before the rename throws and leaves the
// old file.
void StateFolder::write_atomically(const std::string& name, std::span<const std::uint8_t> bytes,
                                   Durability durability) const {
  const platform::UniqueFd folder = open(true);
  const std::string temp = name + ".tmp." + std::to_string(::getpid());
  const fs::path shown = path() / temp;
  platform::UniqueFd fd(
      ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (!fd.valid()) fail(errno, "cannot create " + shown.string());
  // The error comes in as an argument since closing and unlinking may overwrite errno.
  auto drop = [&](int error, const std::string& what) {
    fd.reset();
    ::unlinkat(folder.get(), temp.c_str(), 0);
    fail(error, what);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so it is reported as EIO.
    if (n <= 0) drop(n < 0 ? errno : EIO, "cannot write " + shown.string());
    done += static_cast<std::size_t>(n);
  }
  // Must precede the rename, or after a power loss the name could stand for contents that never
  // reached the disk.
  if (durability == Durability::kPowerLoss && ::fsync(fd.get()) != 0) drop(errno, "cannot write " + shown.string());
  fd.reset();
  if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
    drop(errno, "cannot replace " + (path() / name).string());
  }
}

// A missing folder or file, a link or a read error gives nullopt, dropping bytes already read; an
// empty file gives an empty vector.
std::optional<std::vector<std::uint8_t>> StateFolder::read(const std::string& name) const {
  platform::UniqueFd folder;
  try {
    folder = open(false);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  const platform::UniqueFd fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), block, block + n);
  }
}

}  // namespace emulator
