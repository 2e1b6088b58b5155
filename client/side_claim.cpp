// Page files made new in a folder another user may write: O_EXCL and
// O_NOFOLLOW at every name, the room held with fallocate, and a name put in
// place only while it still holds the file made at it.
#include "client/side_claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace mainjob {

namespace {

constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Makes `path` new; the descriptor, or -1 with errno.
int MakeNew(const std::filesystem::path& path, ClaimedSide::Name& name) {
  const int fd = ::open(path.c_str(), kCreate, 0666);
  if (fd < 0) return -1;
  struct stat made {};
  ::fstat(fd, &made);
  name = {path, made.st_dev, made.st_ino};
  return fd;
}

// A `.part` this user left behind (a job that was killed) is its own to
// take again; anything else at the name stays.
bool LeftByUs(const std::filesystem::path& path) {
  struct stat found {};
  return ::lstat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode) && found.st_uid == ::geteuid() &&
         ::unlink(path.c_str()) == 0;
}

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

}  // namespace

void ReleaseUnwrittenClaims() {
  std::lock_guard lock(Open().mutex);
  for (const ClaimedSide::State* state : Open().states) {
    state->temp.Remove();
    if (state->placeholder) state->placeholder->Remove();
  }
  Open().states.clear();
}

std::uint64_t PngRoom(const PageImage& shape) {
  const std::uint64_t lines = std::uint64_t{shape.height} * (std::uint64_t{shape.BytesPerLine()} + 1);
  // Deflate stores what it cannot shrink, adding a few bytes a block (under
  // 1/2048 on noise); the stream is cut into 256 KiB chunks of 12 more.
  return lines + lines / 1024 + lines / 512 + 4096;
}

bool ClaimedSide::Name::Ours() const {
  struct stat found {};
  return ::lstat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode) && found.st_dev == device &&
         found.st_ino == inode;
}

void ClaimedSide::Name::Remove() const {
  if (Ours()) ::unlink(path.c_str());
}

std::string ClaimedSide::Claim(const std::filesystem::path& path, std::uint64_t room, Existing existing,
                               std::optional<ClaimedSide>& claimed) {
  auto state = std::make_unique<State>();
  state->path = path;
  const std::filesystem::path temp = path.string() + ".part";
  int fd = MakeNew(temp, state->temp);
  if (fd < 0 && errno == EEXIST && LeftByUs(temp)) fd = MakeNew(temp, state->temp);
  if (fd < 0) {
    if (errno == EEXIST) return temp.string() + " is there already: another program writes at this page's name";
    return "cannot write " + path.string() + ": " + std::strerror(errno);
  }
  state->file.reset(fd);
  if (room > 0) {
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(room));
    if (error != 0) {
      state->temp.Remove();
      return "cannot write " + path.string() + ": " + std::strerror(error);
    }
  }
  if (existing == Existing::kKeep) {
    Name placeholder;
    const int held = MakeNew(path, placeholder);
    if (held < 0) {
      const int error = errno;
      state->temp.Remove();
      if (error == EEXIST) return path.string() + " is there already and is kept";
      return "cannot write " + path.string() + ": " + std::strerror(error);
    }
    ::close(held);
    state->placeholder = placeholder;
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
  if (state_->placed) return;
  state_->temp.Remove();
  if (state_->placeholder) state_->placeholder->Remove();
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
  // The output folder removed meanwhile is named as such, not as a file
  // another program replaced.
  if (struct stat folder {}; ::stat(state.path.parent_path().c_str(), &folder) != 0) {
    return "cannot put " + name + " in place: " + std::strerror(errno);
  }
  // Another user who may write in the folder may have put something else at
  // either name meanwhile: that is never moved into place or replaced.
  if (!state.temp.Ours()) {
    // Removed (with its folder, most often) is not replaced: the system's cause.
    struct stat found {};
    if (::lstat(state.temp.path.c_str(), &found) != 0) return "cannot put " + name + " in place: " + std::strerror(errno);
    return "cannot put " + name + " in place: its .part file was replaced by another program";
  }
  if (state.placeholder && !state.placeholder->Ours()) {
    return name + " was taken by another program while the page was written";
  }
  Forget(&state);
  if (::rename(state.temp.path.c_str(), state.path.c_str()) != 0) {
    return "cannot put " + name + " in place: " + std::strerror(errno);
  }
  state.placed = true;
  return {};
}

}  // namespace mainjob
