// Creating, opening and releasing named objects in POSIX shared memory.
#include "platform/sync/named_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "platform/process/unique_fd.h"
#include "platform/sync/file_lock_wait.h"
#include "platform/sync/object_name.h"

namespace platform::sync_detail {

namespace {

constexpr std::uint32_t kSegmentMagic = 0x4F4B3944;  // "D9KO"
constexpr std::uint32_t kSegmentVersion = 1;
constexpr std::size_t kMaxKeyBytes = 1200;
constexpr std::size_t kMaxRootBytes = 800;
constexpr std::uint64_t kObjectPayloadOffset = 2048;
// An object of an unknown root left unheld this long is a leftover, not one
// being made (made and held within microseconds).
constexpr auto kUnknownRootGrace = std::chrono::seconds(60);
// Objects a new name's sweep looks at, at most.
constexpr std::size_t kSweepPerNewName = 32;

// The first bytes of every named object. Fixed offsets, fixed widths. The
// root's folder (0 bytes in objects made before it was recorded, or when it
// does not fit) lets a sweep take that root's lock, or know it is gone.
struct SegmentHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t type;
  std::uint32_t key_length;
  std::uint64_t payload_offset;
  std::uint64_t payload_size;
  char key[kMaxKeyBytes];
  std::uint32_t root_length;
  char root[kMaxRootBytes];
};
static_assert(offsetof(SegmentHeader, key) == 32);
static_assert(offsetof(SegmentHeader, root_length) == 32 + kMaxKeyBytes);
static_assert(sizeof(SegmentHeader) <= kObjectPayloadOffset);

// This process's holds, by shared-memory name.
struct ProcessTable {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<NamedSegment>> segments;
  // Names of the last listing of /dev/shm that no sweep has looked at yet.
  std::mutex sweep_mutex;
  std::deque<std::string> sweep_queue;
};

ProcessTable& table() {
  static ProcessTable* instance = [] {
    auto* t = new ProcessTable;  // lives until exit: handles may close in static destructors
    ::pthread_atfork(
        [] {
          table().mutex.lock();
          table().sweep_mutex.lock();
        },
        [] {
          table().sweep_mutex.unlock();
          table().mutex.unlock();
        },
        [] {
          table().sweep_mutex.unlock();
          table().mutex.unlock();
        });
    return t;
  }();
  return *instance;
}

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// The root-wide lock around creation, opening and the final close.
class RootLock {
 public:
  enum class Mode {
    // A root this process uses: makes run/ and its lock file when the root
    // exists without them (never makes a root), and waits a bounded time.
    kOwnRoot,
    // A root only found named in an object: opens its lock file when it is
    // there, follows no link, creates nothing and never waits.
    kFoundRoot,
  };
  explicit RootLock(const MachineRoot& root, Mode mode = Mode::kOwnRoot) {
    std::filesystem::path run = root.run_dir();
    std::filesystem::path file = run / "kobjects.lock";
    if (mode == Mode::kFoundRoot) {
      fd_ = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat st{};
      if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
      }
      if (fd_ < 0) return;
      while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        busy_ = errno == EWOULDBLOCK;
        ::close(fd_);
        fd_ = -1;
        return;
      }
      return;
    }
    std::error_code ignored;
    if (!std::filesystem::is_directory(root.directory(), ignored)) return;
    if (!std::filesystem::exists(run, ignored)) {
      std::filesystem::create_directory(run, ignored);
      ::chmod(run.c_str(), 0750);
    }
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd_ < 0) return;
    const LockWait taken = lock_within_bound(fd_, "the object lock of " + root.directory().string());
    if (taken != LockWait::kTaken) {
      busy_ = taken == LockWait::kHeld;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RootLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Someone held the lock (past the bound, or at all for a found root).
  bool busy() const { return busy_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
};

bool take_hold(int fd) {
  struct flock lock{};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether a descriptor other than `fd`'s own holds the object.
bool held_by_others(int fd) {
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;  // unsure: keep it
  return lock.l_type != F_UNLCK;
}

bool same_file(int fd, const std::string& shm_name) {
  struct stat by_fd{};
  struct stat by_name{};
  std::string path = "/dev/shm" + shm_name;
  return ::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_name) == 0 && by_fd.st_ino == by_name.st_ino &&
         by_fd.st_dev == by_name.st_dev;
}

// An object of /dev/shm that user `me` made, opened to read: nothing of
// another user, no link, no device or pipe (looked at before it is opened,
// and the opened file checked to be the one looked at).
UniqueFd open_own_object(const std::string& file, uid_t me) {
  const std::string path = "/dev/shm/" + file;
  struct stat named{};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != me) return UniqueFd();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened{};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev ||
      opened.st_uid != me)
    return UniqueFd();
  return fd;
}

Win32Error error_from_errno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ENOENT: return kErrorFileNotFound;
    case ENOSPC:
    case ENOMEM:
    case EFBIG: return kErrorNotEnoughMemory;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    default: return kErrorInvalidHandle;
  }
}

void set_group_of_root(int fd, const MachineRoot& root, mode_t mode) {
  struct stat st{};
  if ((mode & 0070) != 0 && ::stat(root.directory().c_str(), &st) == 0) {
    // Best effort: the root's group, when this user may give it.
    (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  ::fchmod(fd, mode);
}

// Objects of a root are made by its own user (or the root's owner, or the
// superuser on their behalf).
bool trusted_owner(uid_t owner, const MachineRoot& root) {
  if (owner == ::geteuid() || owner == 0) return true;
  struct stat st{};
  return ::stat(root.directory().c_str(), &st) == 0 && owner == st.st_uid;
}

}  // namespace

struct NamedSegmentFactory {
  static std::shared_ptr<NamedSegment> make() { return std::shared_ptr<NamedSegment>(new NamedSegment); }
};

NamedSegment::~NamedSegment() {
  if (base_ != nullptr) ::munmap(base_, mapped_length_);
  if (fd_ < 0) return;
  if (!registered_) {
    // A failed open: its caller still holds the locks and owns the cleanup.
    ::close(fd_);
    return;
  }
  ProcessTable& t = table();
  std::lock_guard<std::mutex> hold(t.mutex);
  auto it = t.segments.find(shm_name_);
  if (it != t.segments.end() && it->second.expired()) t.segments.erase(it);
  if (owner_pid_ == ::getpid()) {
    // Without its root (removed meanwhile) nobody can open it again, so the
    // last holder still unlinks it rather than leave it behind.
    RootLock lock{MachineRoot(root_directory_)};
    if (!lock.busy() && !held_by_others(fd_) && same_file(fd_, shm_name_)) ::shm_unlink(shm_name_.c_str());
  }
  ::close(fd_);
}

NamedResult open_named(const NamedRequest& request) {
  NamedResult result;
  auto parsed = parse_object_name(request.name);
  if (auto* error = std::get_if<Win32Error>(&parsed)) {
    result.error = *error;
    return result;
  }
  const ObjectName& name = std::get<ObjectName>(parsed);
  std::string key = name.key();
  if (key.size() > kMaxKeyBytes) {
    result.error = kErrorFilenameExcedRange;
    return result;
  }
  MachineRoot root = MachineRoot::current();
  std::string shm_name = shm_name_for(root, name);

  std::shared_ptr<NamedSegment> found;  // released only after the table lock
  ProcessTable& t = table();
  std::unique_lock<std::mutex> table_hold(t.mutex);
  if (auto it = t.segments.find(shm_name); it != t.segments.end()) {
    found = it->second.lock();
    if (found && found->owner_pid_ == ::getpid() && (found->writable() || !request.writable)) {
      if (found->type() != request.type) {
        result.error = kErrorInvalidHandle;
      } else {
        result.segment = found;
        result.already_existed = true;
      }
      table_hold.unlock();
      return result;
    }
  }

  // A name about to be made: first sweep what dead holders left behind
  // (before this root's lock, as the sweep takes each root's lock in turn),
  // this root's first and a bounded share of the rest, so that a new name
  // costs little however many leftovers there are.
  if (request.create && ::access(("/dev/shm" + shm_name).c_str(), F_OK) != 0) {
    sweep_some_stale_named_objects(kSweepPerNewName, shm_prefix_for(root));
  }
  RootLock lock(root);
  if (!lock.ok()) {
    result.error = lock.busy() ? kErrorTimeout : kErrorPathNotFound;
    return result;
  }
  const int access = request.writable ? O_RDWR : O_RDONLY;
  auto segment = NamedSegmentFactory::make();
  segment->shm_name_ = shm_name;
  segment->type_ = request.type;
  segment->writable_ = request.writable;
  segment->owner_pid_ = ::getpid();
  segment->root_directory_ = root.directory();

  // /dev/shm is open to every user: a name another user planted is not ours,
  // and is never opened for writing, followed or removed.
  const std::string path = "/dev/shm" + shm_name;
  int fd = -1;
  struct stat named{};
  if (::lstat(path.c_str(), &named) == 0) {
    if (!S_ISREG(named.st_mode) || !trusted_owner(named.st_uid, root)) {
      result.error = kErrorAccessDenied;
      return result;
    }
    fd = ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened{};
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)) {
      ::close(fd);
      result.error = kErrorAccessDenied;
      return result;
    }
  } else {
    errno = ENOENT;
  }
  if (fd < 0 && errno != ENOENT) {
    result.error = error_from_errno(errno);
    return result;
  }
  if (fd >= 0 && !held_by_others(fd)) {
    // Every holder is gone: Windows would have destroyed it with its last handle.
    ::shm_unlink(shm_name.c_str());
    ::close(fd);
    fd = -1;
  }

  if (fd >= 0) {
    segment->fd_ = fd;
    if (!take_hold(fd)) {
      result.error = error_from_errno(errno);
      return result;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < sizeof(SegmentHeader)) {
      result.error = kErrorInvalidHandle;
      return result;
    }
    if (!trusted_owner(st.st_uid, root)) {
      // /dev/shm is open to every user: a name planted by a stranger is not ours.
      result.error = kErrorAccessDenied;
      return result;
    }
    SegmentHeader header{};
    if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        header.magic != kSegmentMagic || header.version != kSegmentVersion) {
      result.error = kErrorInvalidHandle;
      return result;
    }
    if (header.type != static_cast<std::uint32_t>(request.type) || header.key_length != key.size() ||
        std::memcmp(header.key, key.data(), key.size()) != 0) {
      // Another kind of object has this name (or, rarer, another name this hash).
      result.error = kErrorInvalidHandle;
      return result;
    }
    if (header.payload_offset + header.payload_size > static_cast<std::uint64_t>(st.st_size)) {
      result.error = kErrorInvalidHandle;
      return result;
    }
    segment->payload_offset_ = header.payload_offset;
    segment->payload_size_ = header.payload_size;
    result.already_existed = true;
  } else {
    if (!request.create) {
      result.error = kErrorFileNotFound;
      return result;
    }
    fd = ::shm_open(shm_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, request.mode);
    if (fd < 0) {
      result.error = error_from_errno(errno);
      return result;
    }
    segment->fd_ = fd;
    // From here a failure must not leave the name behind.
    auto abandon = [&](Win32Error error) {
      ::shm_unlink(shm_name.c_str());
      result.error = error;
      return result;
    };
    if (!take_hold(fd)) return abandon(error_from_errno(errno));
    set_group_of_root(fd, root, request.mode);
    std::uint64_t offset = kObjectPayloadOffset;
    if (request.page_aligned_payload) offset = page_size() > 4096 ? page_size() : 4096;
    std::uint64_t total = offset + request.payload_size;
    if (total < offset || total > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      return abandon(kErrorNotEnoughMemory);
    // Reserve the memory now: a full /dev/shm must fail here, not with
    // SIGBUS in the middle of a later write.
    if (int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(total)); rc != 0) return abandon(error_from_errno(rc));
    SegmentHeader header{};
    header.magic = kSegmentMagic;
    header.version = kSegmentVersion;
    header.type = static_cast<std::uint32_t>(request.type);
    header.key_length = static_cast<std::uint32_t>(key.size());
    if (const std::string& folder = root.directory().native(); folder.size() <= kMaxRootBytes) {
      header.root_length = static_cast<std::uint32_t>(folder.size());
      std::memcpy(header.root, folder.data(), folder.size());
    }
    header.payload_offset = offset;
    header.payload_size = request.payload_size;
    std::memcpy(header.key, key.data(), key.size());
    segment->payload_offset_ = offset;
    segment->payload_size_ = request.payload_size;
    if (request.map_payload) {
      std::size_t length = static_cast<std::size_t>(total);
      void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (base == MAP_FAILED) return abandon(kErrorNotEnoughMemory);
      segment->base_ = base;
      segment->mapped_length_ = length;
      segment->payload_ = static_cast<std::byte*>(base) + offset;
      if (request.initialise) request.initialise(segment->payload_);
    }
    // The header goes in last: until then no opener can take the object for whole.
    if (::pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
      return abandon(kErrorNotEnoughMemory);
    result.segment = segment;
  }

  if (result.already_existed && request.map_payload) {
    std::size_t length = static_cast<std::size_t>(segment->payload_offset_ + segment->payload_size_);
    int prot = request.writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* base = ::mmap(nullptr, length, prot, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
      result.error = kErrorNotEnoughMemory;
      return result;
    }
    segment->base_ = base;
    segment->mapped_length_ = length;
    segment->payload_ = static_cast<std::byte*>(base) + segment->payload_offset_;
  }
  result.segment = segment;
  segment->registered_ = true;
  t.segments[shm_name] = segment;
  return result;
}

std::size_t sweep_orphaned_objects(const MachineRoot& root) {
  std::string prefix = shm_prefix_for(root);
  std::size_t removed = 0;
  RootLock lock(root);
  if (!lock.ok()) return 0;
  DIR* dir = ::opendir("/dev/shm");
  if (dir == nullptr) return 0;
  const uid_t me = ::geteuid();
  while (dirent* entry = ::readdir(dir)) {
    std::string file = entry->d_name;
    if (file.compare(0, prefix.size(), prefix) != 0) continue;
    std::string shm_name = "/" + file;
    const UniqueFd fd = open_own_object(file, me);
    if (fd.valid() && !held_by_others(fd.get()) && same_file(fd.get(), shm_name)) {
      ::shm_unlink(shm_name.c_str());
      ++removed;
    }
  }
  ::closedir(dir);
  return removed;
}

namespace {

// What a sweep does with one unheld object it found. What another user
// wrote is never read, opened for writing, followed or deleted: the owner is
// checked before anything else, and a root is only looked at (never made)
// when the object's own name says it belongs there.
void sweep_one(const std::string& file, uid_t me, std::size_t& removed) {
  const std::string shm_name = "/" + file;
  const UniqueFd fd = open_own_object(file, me);
  if (!fd.valid() || held_by_others(fd.get())) return;  // held: not stale
  struct stat st{};
  SegmentHeader header{};
  if (::fstat(fd.get(), &st) != 0) return;
  const bool whole = ::pread(fd.get(), &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                     header.magic == kSegmentMagic && header.root_length > 0 && header.root_length <= kMaxRootBytes;
  std::optional<MachineRoot> root;
  if (whole) {
    root.emplace(std::string(header.root, header.root_length));
    if (!file.starts_with(shm_prefix_for(*root))) root.reset();
  }
  if (root) {
    // Under that root's lock no one opens it meanwhile; a root that is gone
    // has no lock, and no one can open its objects any more. A root whose
    // lock someone holds (another program, or a stopped one) is never
    // waited for: its leftovers wait for a later sweep.
    RootLock lock(*root, RootLock::Mode::kFoundRoot);
    if (!lock.busy() && !held_by_others(fd.get()) && same_file(fd.get(), shm_name)) {
      removed += ::shm_unlink(shm_name.c_str()) == 0;
    }
  } else if (std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_ctime) > kUnknownRootGrace &&
             same_file(fd.get(), shm_name)) {
    removed += ::shm_unlink(shm_name.c_str()) == 0;
  }
}

}  // namespace

namespace {

// The dune9x names in /dev/shm that may be objects, those starting with
// `first_prefix` first. Links, pipes and folders are never objects: the
// listing tells them without a look at each.
std::deque<std::string> list_named_objects(std::string_view first_prefix) {
  std::deque<std::string> first;
  std::deque<std::string> others;
  if (DIR* dir = ::opendir("/dev/shm")) {
    while (dirent* entry = ::readdir(dir)) {
      if (std::strncmp(entry->d_name, "dune9x.", 7) != 0 || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN))
        continue;
      const bool preferred = !first_prefix.empty() && std::string_view(entry->d_name).starts_with(first_prefix);
      (preferred ? first : others).emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  first.insert(first.end(), others.begin(), others.end());
  return first;
}

}  // namespace

std::size_t sweep_stale_named_objects() {
  std::size_t removed = 0;
  const uid_t me = ::geteuid();
  for (const std::string& file : list_named_objects({})) sweep_one(file, me, removed);
  return removed;
}

std::size_t sweep_stale_named_objects_once() {
  // Every program prepares its root, many modules of one program do too:
  // the first of them sweeps, later leftovers go with the sweeps of new names.
  static std::once_flag swept;
  std::size_t removed = 0;
  std::call_once(swept, [&] { removed = sweep_stale_named_objects(); });
  return removed;
}

std::size_t sweep_some_stale_named_objects(std::size_t limit, std::string_view first_prefix) {
  // Listing /dev/shm costs in proportion to what lies there, so one listing
  // serves the sweeps of many new names: each takes the next few names of
  // it, and the names are listed again once all were looked at.
  std::vector<std::string> batch;
  {
    ProcessTable& t = table();
    std::lock_guard hold(t.sweep_mutex);
    if (t.sweep_queue.empty()) t.sweep_queue = list_named_objects(first_prefix);
    while (!t.sweep_queue.empty() && batch.size() < limit) {
      batch.push_back(std::move(t.sweep_queue.front()));
      t.sweep_queue.pop_front();
    }
  }
  std::size_t removed = 0;
  const uid_t me = ::geteuid();
  for (const std::string& file : batch) sweep_one(file, me, removed);
  return removed;
}

namespace {

// At exit, handles the program never closed (held by objects that are not
// destroyed) would leave their names behind: the last holder unlinks them.
__attribute__((destructor)) void unlink_names_left_at_exit() {
  ProcessTable& t = table();
  std::unique_lock<std::mutex> hold(t.mutex, std::try_to_lock);
  if (!hold.owns_lock()) return;  // a thread still busy with one: leave it to a sweep
  for (auto& [shm_name, weak] : t.segments) {
    const auto segment = weak.lock();
    if (!segment || segment->owner_pid() != ::getpid()) continue;
    RootLock lock{MachineRoot(segment->root_directory())};
    if (!lock.busy() && !held_by_others(segment->fd()) && same_file(segment->fd(), shm_name))
      ::shm_unlink(shm_name.c_str());
  }
}

}  // namespace

}  // namespace platform::sync_detail
