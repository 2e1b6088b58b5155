// Page files made in a folder another user may write: by the folder's
// handle, O_EXCL and O_NOFOLLOW at every name, the room held with fallocate,
// and put in place by a rename that never replaces what another program put
// at the page's name.
#include "client/side_claim.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/process/unique_fd.h"

namespace mainjob {

struct ClaimedSide::State {
  std::shared_ptr<const PageFolder> folder;
  std::filesystem::path path;  // as lines name it
  std::string name;
  std::string part;
  Existing existing = Existing::kKeep;
  platform::UniqueFd file;  // written into
  // The same open file: its lock says a living job holds the claim, until
  // the page is in place.
  platform::UniqueFd held;
  dev_t device = 0;
  ino_t inode = 0;
  bool placed = false;

  // The `.part` name still holds the file made at it.
  bool PartIsOurs() const {
    struct stat found {};
    return ::fstatat(folder->fd(), part.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode) &&
           found.st_dev == device && found.st_ino == inode;
  }
  void RemovePart() const {
    if (PartIsOurs()) ::unlinkat(folder->fd(), part.c_str(), 0);
  }
};

namespace {

constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int kTries = 4;

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};

// The process's claims not yet in place: a job that gives up on a stuck scan
// ends at once, without the destructors that would give them back.
struct OpenClaims {
  std::mutex mutex;
  std::set<const ClaimedSide::State*> states;
};
OpenClaims& Open() {
  static OpenClaims open;
  return open;
}

void Forget(const ClaimedSide::State* state) {
  std::lock_guard lock(Open().mutex);
  Open().states.erase(state);
}

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000000) {
    std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

// What a refused room says: how much a side needs and what is free.
std::string RoomNote(int folder, std::uint64_t room) {
  struct statvfs disk {};
  std::string note = "; a side needs up to " + Megabytes(room) + " of room before its sheet is fed";
  if (::fstatvfs(folder, &disk) == 0) {
    note += ", " + Megabytes(std::uint64_t{disk.f_bavail} * disk.f_frsize) + " are free";
  }
  return note;
}

// Makes the `.part` file new and takes its lock; the descriptor, or -1 with
// errno (EEXIST: another program's file stands there).
int MakeHeldPart(ClaimedSide::State& state) {
  const int folder = state.folder->fd();
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const int fd = ::openat(folder, state.part.c_str(), kCreate, 0666);
    if (fd < 0) {
      // A killed job's claim is free to take; a living job's is not.
      const int error = errno;
      if (error == EEXIST && state.folder->RemoveIfDead(state.part)) continue;
      errno = error;
      return -1;
    }
    platform::UniqueFd made(fd);
    struct stat found {};
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Another job sweeping dead claims may have found it between its making
    // and its lock: then it goes, and is made again.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 || ::fstat(fd, &found) != 0) continue;
    state.device = found.st_dev;
    state.inode = found.st_ino;
    if (!state.PartIsOurs()) continue;
    return made.release();
  }
  errno = EEXIST;
  return -1;
}

// Puts the written file at the page's name: never over a file there unless
// the page may replace it.
std::string Place(const ClaimedSide::State& state) {
  const std::string& name = state.path.string();
  const int folder = state.folder->fd();
  // The output folder removed meanwhile is named as such, not as a file
  // another program replaced.
  struct stat where {};
  if (::fstat(folder, &where) == 0 && where.st_nlink == 0) {
    return "cannot put " + name + " in place: " + std::strerror(ENOENT);
  }
  if (!state.PartIsOurs()) {
    if (state.existing == Existing::kReplace) {
      struct stat found {};
      if (::fstatat(folder, state.part.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        return "cannot put " + name + " in place: " + std::strerror(errno);
      }
      return "cannot put " + name + " in place: its .part file was replaced by another program";
    }
    // Its name gone or taken, the file itself is still whole: it is linked
    // at the page's name from its descriptor.
    const std::string self = "/proc/self/fd/" + std::to_string(state.held.get());
    if (::linkat(AT_FDCWD, self.c_str(), folder, state.name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    if (errno == EEXIST) return name + " was taken by another program while the page was written";
    return "cannot put " + name + " in place: " + std::strerror(errno);
  }
  if (state.existing == Existing::kReplace) {
    if (::renameat(folder, state.part.c_str(), folder, state.name.c_str()) == 0) return {};
    return "cannot put " + name + " in place: " + std::strerror(errno);
  }
  if (::renameat2(folder, state.part.c_str(), folder, state.name.c_str(), RENAME_NOREPLACE) == 0) return {};
  // A file system without that rename: a second link, then the first goes.
  if (errno == EINVAL || errno == ENOSYS) {
    if (::linkat(folder, state.part.c_str(), folder, state.name.c_str(), 0) == 0) {
      ::unlinkat(folder, state.part.c_str(), 0);
      return {};
    }
  }
  if (errno == EEXIST) return name + " was taken by another program while the page was written";
  return "cannot put " + name + " in place: " + std::strerror(errno);
}

}  // namespace

void ReleaseUnwrittenClaims() {
  std::lock_guard lock(Open().mutex);
  for (const ClaimedSide::State* state : Open().states) state->RemovePart();
  Open().states.clear();
}

std::uint64_t PngRoom(const PageImage& shape) {
  const std::uint64_t lines = std::uint64_t{shape.height} * (std::uint64_t{shape.BytesPerLine()} + 1);
  // Deflate stores what it cannot shrink, adding a few bytes a block (under
  // 1/2048 on noise); the stream is cut into 256 KiB chunks of 12 more.
  return lines + lines / 1024 + lines / 512 + 4096;
}

ClaimedSide::ClaimedSide(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClaimedSide::ClaimedSide(ClaimedSide&&) noexcept = default;
ClaimedSide& ClaimedSide::operator=(ClaimedSide&&) noexcept = default;

std::string ClaimedSide::Claim(const std::filesystem::path& path, std::uint64_t room, Existing existing,
                               std::optional<ClaimedSide>& claimed) {
  std::string problem;
  std::shared_ptr<const PageFolder> folder =
      PageFolder::Open(path.has_parent_path() ? path.parent_path() : ".", false, &problem);
  if (!folder) return "cannot write " + path.string() + ": " + problem;
  return Claim(std::move(folder), path.filename().string(), room, existing, claimed);
}

std::string ClaimedSide::Claim(std::shared_ptr<const PageFolder> folder, const std::string& name, std::uint64_t room,
                               Existing existing, std::optional<ClaimedSide>& claimed) {
  auto state = std::make_unique<State>();
  state->path = *folder / name;
  state->folder = std::move(folder);
  state->name = name;
  state->part = name + ".part";
  state->existing = existing;
  const std::string path = state->path.string();
  const int fd = MakeHeldPart(*state);
  if (fd < 0) {
    if (errno == EEXIST) return path + ".part is there already: another program writes at this page's name";
    return "cannot write " + path + ": " + std::strerror(errno);
  }
  state->held.reset(fd);
  const int folder_fd = state->folder->fd();
  if (existing == Existing::kKeep) {
    struct stat found {};
    const bool there = ::fstatat(folder_fd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
    const int error = errno;
    if (there || error != ENOENT) {
      state->RemovePart();
      if (there) return path + " is there already and is kept";
      return "cannot write " + path + ": " + std::strerror(error);
    }
  }
  state->file.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!state->file.valid()) {
    const int error = errno;
    state->RemovePart();
    return "cannot write " + path + ": " + std::strerror(error);
  }
  if (room > 0) {
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(room));
    if (error != 0) {
      state->RemovePart();
      std::string refused = "cannot write " + path + ": " + std::strerror(error);
      if (error == ENOSPC) refused += RoomNote(folder_fd, room);
      return refused;
    }
  }
  {
    std::lock_guard lock(Open().mutex);
    Open().states.insert(state.get());
  }
  claimed.emplace(ClaimedSide(std::move(state)));
  return {};
}

ClaimedSide::~ClaimedSide() {
  if (!state_) return;
  Forget(state_.get());
  if (!state_->placed) state_->RemovePart();
}

const std::filesystem::path& ClaimedSide::path() const { return state_->path; }

std::string ClaimedSide::Write(const PageImage& page) {
  if (page.data.size() < std::size_t{page.BytesPerLine()} * page.height) return "the page data is short";
  return Write(PageLines{page, false, true, [&page](std::uint32_t y) {
                           return page.data.data() + std::size_t{y} * page.BytesPerLine();
                         }});
}

std::string ClaimedSide::Write(const PageLines& lines) {
  State& state = *state_;
  const std::string& name = state.path.string();
  std::string problem;
  {
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(state.file.get(), "wb"));
    if (!file) return "cannot write " + name + ": " + std::strerror(errno);
    state.file.release();
    problem = EncodePng(file.get(), lines);
    if (problem.empty() && (std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0)) problem = std::strerror(errno);
    // The room held beyond the page goes back.
    if (problem.empty()) {
      const off_t end = ::ftello(file.get());
      if (end < 0 || ::ftruncate(::fileno(file.get()), end) != 0) problem = std::strerror(errno);
    }
    // The last blocks of a full disk fail only here.
    if (problem.empty() && std::fclose(file.release()) != 0) problem = std::strerror(errno);
  }
  if (!problem.empty()) return "cannot write " + name + ": " + problem;
  Forget(&state);
  problem = Place(state);
  if (!problem.empty()) return problem;
  state.placed = true;
  state.held.reset();
  return {};
}

}  // namespace mainjob
