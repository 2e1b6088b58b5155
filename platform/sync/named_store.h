// Named objects in POSIX shared memory: create-or-open by name, one mapping
// per object per process, and Windows' lifetime rule (an object lives while
// any process holds a handle to it, never less).
//
// How the lifetime is kept:
// - Every process that holds an object keeps one descriptor of its
//   shared-memory file with a shared open-file-description lock on it
//   (F_OFD_SETLK, F_RDLCK). The kernel drops that lock when the process
//   closes the descriptor or dies, however it dies.
// - Creating, opening and the final close of every named object of a machine
//   root are serialised by an flock on run/kobjects.lock. A program waits
//   for it a bounded time (a holder stopped with it is named, and the
//   operation fails with ERROR_TIMEOUT).
// - When a process drops its last handle it asks, under that lock, whether
//   any other descriptor still holds a lock; only when none does is the name
//   unlinked (after checking the name still denotes the same file).
// - The objects of a root live in a folder of /dev/shm that only the
//   machine's users can write (see object_folder.h): no other user can take
//   or block a name the root's programs need.
// - A name found with no lock on it belongs to processes that all died: it is
//   unlinked and treated as absent. An object that anyone still holds is never
//   unlinked or re-initialised, whoever created it and whatever became of them.
// - A forked child shares its parent's descriptors (and so their locks);
//   handles it inherited are closed without the last-holder check, and names
//   it opens itself get descriptors of its own. A parent that closes its last
//   handle while such a child still uses an inherited one unlinks the name;
//   the child's handle keeps working. Programs are started with exec, where
//   no descriptor is inherited.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"

namespace platform::sync_detail {

enum class NamedType : std::uint32_t { kEvent = 1, kSemaphore = 2, kMutex = 3, kMapping = 4 };

struct NamedRequest;
struct NamedResult;

// One process's hold on one named object.
class NamedSegment {
 public:
  ~NamedSegment();
  NamedSegment(const NamedSegment&) = delete;
  NamedSegment& operator=(const NamedSegment&) = delete;

  NamedType type() const { return type_; }
  int fd() const { return fd_; }
  bool writable() const { return writable_; }
  // Start of the object's own bytes (kernel objects: mapped with the header).
  std::byte* payload() const { return payload_; }
  std::uint64_t payload_offset() const { return payload_offset_; }
  std::uint64_t payload_size() const { return payload_size_; }
  // Its path in /dev/shm.
  const std::string& shm_name() const { return shm_name_; }
  pid_t owner_pid() const { return owner_pid_; }
  const std::filesystem::path& root_directory() const { return root_directory_; }

 private:
  friend struct NamedSegmentFactory;
  friend NamedResult open_named(const NamedRequest& request);
  NamedSegment() = default;

  std::string shm_name_;
  NamedType type_ = NamedType::kEvent;
  int fd_ = -1;
  bool writable_ = true;
  void* base_ = nullptr;
  std::size_t mapped_length_ = 0;
  std::byte* payload_ = nullptr;
  std::uint64_t payload_offset_ = 0;
  std::uint64_t payload_size_ = 0;
  pid_t owner_pid_ = 0;
  bool registered_ = false;
  // The root it was found in: the final close locks that root, whatever
  // DUNE9X_ROOT says by then.
  std::filesystem::path root_directory_;
};

struct NamedRequest {
  std::string_view name;
  NamedType type;
  bool create = false;            // create when absent (else: open only)
  bool writable = true;
  std::uint64_t payload_size = 0;  // for creation
  bool page_aligned_payload = false;  // mappings: payload starts on a page
  bool map_payload = true;            // mappings map their views themselves
  mode_t mode = 0660;
  // Fills a new object's payload; runs under the root's creation lock.
  std::function<void(std::byte*)> initialise;
};

struct NamedResult {
  std::shared_ptr<NamedSegment> segment;
  Win32Error error = kErrorSuccess;
  bool already_existed = false;
};

NamedResult open_named(const NamedRequest& request);

// Unlinks every object of this user and root that no process holds any more (left by
// processes that died holding the last handle). Returns how many went.
std::size_t sweep_orphaned_objects(const MachineRoot& root);

// The folders of /dev/shm of this user that no root records any more (their
// root deleted, or made again): their objects no process holds, and the
// folder once empty. Returns how many objects went. It never reads, follows
// or removes another user's names, never looks into the folder of a root
// that still records it, never makes anything for a root it finds named,
// and never waits for a root's lock that someone holds: that root's
// leftovers are left for a later sweep.
std::size_t sweep_stale_named_objects();
// What a program's preparation of `root` sweeps: the first time a process
// prepares that root, its objects no process holds; the first time a
// process prepares any root, the sweep above. Later calls do nothing.
std::size_t sweep_stale_named_objects_once(const MachineRoot& root);

}  // namespace platform::sync_detail
