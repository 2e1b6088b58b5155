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
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "platform/process/unique_fd.h"
#include "platform/sync/file_lock_wait.h"
#include "platform/sync/object_folder.h"
#include "platform/sync/object_name.h"

namespace platform::sync_detail {

namespace {

constexpr std::uint32_t kSegmentMagic = 0x4F4B3944;  // "D9KO"
constexpr std::uint32_t kSegmentVersion = 1;
constexpr std::size_t kMaxKeyBytes = 1200;
constexpr std::size_t kMaxRootBytes = 800;
constexpr std::uint64_t kObjectPayloadOffset = 2048;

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

// This process's holds, by path in /dev/shm.
struct ProcessTable {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<NamedSegment>> segments;
  // The folder each root's objects were last found in, by root folder: a
  // handle this process already holds is found again without the root's lock.
  std::map<std::string, std::string> folders;
  // The roots this process swept at its start, and whether it swept the
  // folders of other roots.
  std::mutex sweep_mutex;
  std::set<std::string> swept_roots;
  bool swept_others = false;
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
    // exists without them (never makes a root, follows no link, refuses
    // another user's folders), and waits a bounded time.
    kOwnRoot,
    // A root only found named in a folder: opens its lock file when it is
    // there, follows no link, creates nothing and never waits.
    kFoundRoot,
  };
  explicit RootLock(const MachineRoot& root, Mode mode = Mode::kOwnRoot) {
    if (mode == Mode::kFoundRoot) {
      const std::filesystem::path file = root.run_dir() / "kobjects.lock";
      fd_.reset(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat st{};
      if (fd_.valid() && (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd_.reset();
      if (!fd_.valid()) return;
      while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        busy_ = errno == EWOULDBLOCK;
        fd_.reset();
        return;
      }
      return;
    }
    try {
      run_ = root.open_run_dir();
    } catch (const MachineRootError&) {
      // A root that is gone, a link, or another user's: nothing is made there.
      refused_ = std::filesystem::exists(root.directory());
      return;
    }
    fd_.reset(::openat(run_.get(), "kobjects.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660));
    struct stat st{};
    int trouble = fd_.valid() ? 0 : errno;
    if (fd_.valid() && (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
      fd_.reset();
      trouble = EISDIR;
    }
    if (!fd_.valid()) {
      // A folder, link or device at its name: no object of the root can be
      // made until it is put right, and that is what the caller is told.
      damaged_ = trouble == EISDIR || trouble == ELOOP || trouble == EACCES || trouble == EPERM || trouble == ENXIO;
      return;
    }
    const LockWait taken = lock_within_bound(fd_.get(), "the object lock of " + root.directory().string());
    if (taken != LockWait::kTaken) {
      busy_ = taken == LockWait::kHeld;
      fd_.reset();
    }
  }
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;
  bool ok() const { return fd_.valid(); }
  // Someone held the lock (past the bound, or at all for a found root).
  bool busy() const { return busy_; }
  // The root is there but its folders are links or another user's.
  bool refused() const { return refused_; }
  // The lock file cannot be used (a folder, a link or a device stands there).
  bool damaged() const { return damaged_; }
  // The root's run/ folder (own roots only).
  int run() const { return run_.get(); }

 private:
  UniqueFd run_;
  UniqueFd fd_;
  bool busy_ = false;
  bool refused_ = false;
  bool damaged_ = false;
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

// Whether `file` in the folder `dir` (AT_FDCWD with a full path) is still
// the file `fd` holds.
bool same_file(int fd, int dir, const std::string& file) {
  struct stat by_fd{};
  struct stat by_name{};
  return ::fstat(fd, &by_fd) == 0 && ::fstatat(dir, file.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev;
}

// An object in the folder `dir` that user `me` made, opened to read:
// nothing of another user, no link, no device or pipe (looked at before it
// is opened, and the opened file checked to be the one looked at).
UniqueFd open_own_object(int dir, const std::string& file, uid_t me) {
  struct stat named{};
  if (::fstatat(dir, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) || named.st_uid != me)
    return UniqueFd();
  UniqueFd fd(::openat(dir, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
    case EDQUOT: return kErrorDiskFull;
    case ENOMEM:
    case EFBIG: return kErrorNotEnoughMemory;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    default: return kErrorInvalidHandle;
  }
}

// The object is its root owner's alone, whatever mode was asked: a machine
// root is never shared, so no other user is granted what the group would be.
void keep_to_the_owner(int fd, mode_t mode) { ::fchmod(fd, mode & 0700); }

// A full /dev/shm is said as such: the programs above see only a failed
// object, which they may report as a busy or missing scanner.
Win32Error reported(Win32Error error, std::string_view name, const MachineRoot& root) {
  if (error == kErrorDiskFull) {
    std::fprintf(stderr, "dune9x: no room in %s (shared memory is full) for the object %.*s of %s\n", kSharedMemory,
                 static_cast<int>(name.size()), name.data(), root.directory().c_str());
  }
  return error;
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
  {
    ProcessTable& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    auto it = t.segments.find(shm_name_);
    if (it != t.segments.end() && it->second.expired()) t.segments.erase(it);
  }
  if (owner_pid_ == ::getpid()) {
    // Without its root (removed meanwhile) nobody can open it again, so the
    // last holder still unlinks it rather than leave it behind. The table is
    // let go of first: an opening holds the root's lock while it waits for
    // the table, and another thread's opening of this name meanwhile holds
    // the object, which keeps it.
    RootLock lock{MachineRoot(root_directory_)};
    if (!lock.busy() && !held_by_others(fd_) && same_file(fd_, AT_FDCWD, shm_name_)) ::unlink(shm_name_.c_str());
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
  const std::string file = object_file_for(name);
  ProcessTable& t = table();

  // An object this process holds needs neither the root's lock nor a look
  // at its folder.
  auto held_here = [&](const std::string& path, std::unique_lock<std::mutex>& table_hold) {
    auto it = t.segments.find(path);
    if (it == t.segments.end()) return false;
    std::shared_ptr<NamedSegment> found = it->second.lock();
    if (!found || found->owner_pid_ != ::getpid() || !(found->writable() || !request.writable)) {
      table_hold.unlock();  // `found` goes after the table lock
      return false;
    }
    if (found->type() != request.type) {
      result.error = kErrorInvalidHandle;
    } else {
      result.segment = found;
      result.already_existed = true;
    }
    table_hold.unlock();
    return true;
  };
  {
    std::unique_lock<std::mutex> table_hold(t.mutex);
    if (auto known = t.folders.find(root.directory().native()); known != t.folders.end()) {
      if (held_here(std::string(kSharedMemory) + "/" + known->second + "/" + file, table_hold)) return result;
    }
  }

  // Under the root's lock: which folder holds the root's objects is read
  // (and decided, for a new one) by one process at a time.
  RootLock lock(root);
  if (!lock.ok()) {
    result.error = lock.busy()      ? kErrorTimeout
                   : lock.refused() ? kErrorAccessDenied
                   : lock.damaged() ? kErrorFileInvalid
                                    : kErrorPathNotFound;
    return result;
  }
  auto found_folder = open_object_folder(root, lock.run(), request.create);
  if (auto* error = std::get_if<Win32Error>(&found_folder)) {
    result.error = reported(*error, request.name, root);
    return result;
  }
  const ObjectFolder& folder = std::get<ObjectFolder>(found_folder);
  const int dir = folder.fd.get();
  const std::string path = folder.path() + "/" + file;

  std::unique_lock<std::mutex> table_hold(t.mutex);
  t.folders[root.directory().native()] = folder.name;
  if (held_here(path, table_hold)) return result;
  if (!table_hold.owns_lock()) table_hold.lock();

  const int access = request.writable ? O_RDWR : O_RDONLY;
  auto segment = NamedSegmentFactory::make();
  segment->shm_name_ = path;
  segment->type_ = request.type;
  segment->writable_ = request.writable;
  segment->owner_pid_ = ::getpid();
  segment->root_directory_ = root.directory();

  // Only the machine's users can write the folder; what one of them made
  // that is not the root's own is still never opened for writing or followed.
  int fd = -1;
  struct stat named{};
  if (::fstatat(dir, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(named.st_mode) || !trusted_owner(named.st_uid, root)) {
      result.error = kErrorAccessDenied;
      return result;
    }
    fd = ::openat(dir, file.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
    if (same_file(fd, dir, file)) ::unlinkat(dir, file.c_str(), 0);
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
    if (header.payload_offset > static_cast<std::uint64_t>(st.st_size) ||
        header.payload_size > static_cast<std::uint64_t>(st.st_size) - header.payload_offset) {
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
    const mode_t mode = request.mode & 0700;
    fd = ::openat(dir, file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      result.error = reported(error_from_errno(errno), request.name, root);
      return result;
    }
    segment->fd_ = fd;
    // From here a failure must not leave the name behind.
    auto abandon = [&](Win32Error error) {
      ::unlinkat(dir, file.c_str(), 0);
      result.error = reported(error, request.name, root);
      return result;
    };
    if (!take_hold(fd)) return abandon(error_from_errno(errno));
    keep_to_the_owner(fd, request.mode);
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
    if (const std::string& folder_of_root = root.directory().native(); folder_of_root.size() <= kMaxRootBytes) {
      header.root_length = static_cast<std::uint32_t>(folder_of_root.size());
      std::memcpy(header.root, folder_of_root.data(), folder_of_root.size());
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
  t.segments[path] = segment;
  return result;
}

namespace {

// An entry of a folder's listing: its name and its type as listed.
struct ListedName {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// The names in the folder `dir` but its root's record, from a listing of
// its own: a dup of `dir` would share one read position with every other
// listing of it, so a second listing would find the folder empty. Names are
// copied out: a listed record holds only as much of a dirent as its name needs.
std::optional<std::vector<ListedName>> list_folder(int dir) {
  UniqueFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return std::nullopt;
  DIR* entries = ::fdopendir(listing.get());
  if (entries == nullptr) return std::nullopt;
  (void)listing.release();  // closedir closes it
  std::vector<ListedName> found;
  while (const dirent* entry = ::readdir(entries)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0 ||
        std::strcmp(entry->d_name, kFolderRootFile) == 0)
      continue;
    found.push_back({entry->d_name, entry->d_type});
  }
  ::closedir(entries);
  return found;
}

// Unlinks the objects of user `me` in the folder `dir` that no process
// holds; `lock` is that root's lock, taken. Returns how many went.
std::size_t sweep_folder(int dir, uid_t me) {
  std::size_t removed = 0;
  const std::optional<std::vector<ListedName>> entries = list_folder(dir);
  if (!entries) return 0;
  for (const ListedName& entry : *entries) {
    if (entry.name[0] == '.' || (entry.type != DT_REG && entry.type != DT_UNKNOWN)) continue;
    const UniqueFd fd = open_own_object(dir, entry.name, me);
    if (fd.valid() && !held_by_others(fd.get()) && same_file(fd.get(), dir, entry.name)) {
      removed += ::unlinkat(dir, entry.name.c_str(), 0) == 0;
    }
  }
  return removed;
}

// Whether the folder `dir` holds nothing but its root's record.
bool only_the_record_left(int dir) {
  const std::optional<std::vector<ListedName>> entries = list_folder(dir);
  return entries && entries->empty();
}

// The root a folder of /dev/shm says it belongs to.
std::optional<MachineRoot> root_of_folder(int dir) {
  UniqueFd fd(::openat(dir, kFolderRootFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char text[kMaxRootBytes];
  const ssize_t n = ::read(fd.get(), text, sizeof text);
  if (n <= 0 || text[0] != '/') return std::nullopt;
  return MachineRoot(std::string(text, static_cast<std::size_t>(n)));
}

// What a sweep does with one folder of user `me` that it found in /dev/shm.
// The folder of a root that records it is that root's: its own programs
// sweep it as they start. Another (its root gone, or made again with a
// folder of its own) is a leftover: what no process holds goes, and the
// folder with it once empty. A root whose lock someone holds is never
// waited for: its leftovers wait for a later sweep.
void sweep_found_folder(const std::string& name, uid_t me, std::size_t& removed) {
  const UniqueFd shm = open_shared_memory_folder();
  if (!shm.valid()) return;
  struct stat st{};
  if (::fstatat(shm.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me)
    return;
  const UniqueFd dir(::openat(shm.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened{};
  if (!dir.valid() || ::fstat(dir.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_uid != me) return;
  const std::optional<MachineRoot> root = root_of_folder(dir.get());
  if (!root || name.compare(0, object_folder_prefix(*root).size(), object_folder_prefix(*root)) != 0) return;
  if (recorded_object_folder(*root) == name) return;
  RootLock lock(*root, RootLock::Mode::kFoundRoot);
  if (lock.busy()) return;
  removed += sweep_folder(dir.get(), me);
  if (only_the_record_left(dir.get())) {
    ::unlinkat(dir.get(), kFolderRootFile, 0);
    if (::unlinkat(shm.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      // Something came in meanwhile: the record stays, for a later sweep.
      const std::string& folder = root->directory().native();
      UniqueFd record(::openat(dir.get(), kFolderRootFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (record.valid()) (void)!::write(record.get(), folder.data(), folder.size());
    }
  }
}

// The dune9x folders in /dev/shm. Plain files, links and pipes are never a
// root's folder: the listing tells them without a look at each, so whatever
// else lies there costs a start nothing but the listing.
std::vector<std::string> list_object_folders() {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(kSharedMemory)) {
    while (dirent* entry = ::readdir(dir)) {
      if (std::strncmp(entry->d_name, "dune9x.", 7) != 0 || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
        continue;
      names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  return names;
}

}  // namespace

std::size_t sweep_orphaned_objects(const MachineRoot& root) {
  RootLock lock(root);
  if (!lock.ok()) return 0;
  auto folder = open_object_folder(root, lock.run(), false);
  if (!std::holds_alternative<ObjectFolder>(folder)) return 0;
  return sweep_folder(std::get<ObjectFolder>(folder).fd.get(), ::geteuid());
}

std::size_t sweep_stale_named_objects() {
  std::size_t removed = 0;
  const uid_t me = ::geteuid();
  for (const std::string& name : list_object_folders()) sweep_found_folder(name, me, removed);
  return removed;
}

std::size_t sweep_stale_named_objects_once(const MachineRoot& root) {
  // Every program prepares its root, many modules of one program do too:
  // the first preparation of each root sweeps that root's folder, and the
  // process's first of all the folders other roots left behind. Folders of
  // roots that still have them are not looked into.
  ProcessTable& t = table();
  bool sweep_root = false;
  bool sweep_others = false;
  {
    std::lock_guard hold(t.sweep_mutex);
    sweep_root = t.swept_roots.insert(root.directory().native()).second;
    sweep_others = !std::exchange(t.swept_others, true);
  }
  std::size_t removed = 0;
  if (sweep_root) {
    // Never waits for the root's lock: a stopped holder is met, and named,
    // by the first object the program makes.
    RootLock lock(root, RootLock::Mode::kFoundRoot);
    if (!lock.busy()) {
      const UniqueFd dir = open_recorded_object_folder(root);
      if (dir.valid()) removed += sweep_folder(dir.get(), ::geteuid());
    }
  }
  if (sweep_others) removed += sweep_stale_named_objects();
  return removed;
}

namespace {

// At exit, handles the program never closed (held by objects that are not
// destroyed) would leave their names behind: the last holder unlinks them.
__attribute__((destructor)) void unlink_names_left_at_exit() {
  ProcessTable& t = table();
  std::vector<std::pair<std::string, std::shared_ptr<NamedSegment>>> left;
  {
    std::unique_lock<std::mutex> hold(t.mutex, std::try_to_lock);
    if (!hold.owns_lock()) return;  // a thread still busy with one: leave it to a sweep
    for (auto& [path, weak] : t.segments) {
      if (auto segment = weak.lock(); segment && segment->owner_pid() == ::getpid()) left.emplace_back(path, segment);
    }
  }
  // Without the table, as an opening takes the root's lock before it.
  for (const auto& [path, segment] : left) {
    RootLock lock{MachineRoot(segment->root_directory())};
    if (!lock.busy() && !held_by_others(segment->fd()) && same_file(segment->fd(), AT_FDCWD, path))
      ::unlink(path.c_str());
  }
}

}  // namespace

}  // namespace platform::sync_detail
