// The state of one event, semaphore or mutex, laid out identically in every
// process (32- and 64-bit alike: fixed-width fields, no pointers, no pthread
// types), so a named object can live in POSIX shared memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/base/win_error.h"
#include "platform/sync/holder_identity.h"

namespace platform::sync_detail {

enum class ObjectKind : std::uint32_t {
  kManualResetEvent = 1,
  kAutoResetEvent = 2,
  kSemaphore = 3,
  kMutex = 4,
};

inline constexpr std::uint32_t kRecordLockObject = 1;
// Processes whose counts of one lock object are recorded, so that a dead
// one's come back. Every process that holds a count has a slot: a lock
// semaphore has one per count it can give (up to this many), a lock event
// one. A process past them still takes a free count: it is counted apart
// and comes back only when it is released.
inline constexpr std::uint32_t kMaxLockHolders = 65536;

// One process that holds counts of a lock object.
struct HolderSlot {
  std::uint32_t pid;
  std::uint32_t count;
  std::uint64_t start_time;
};
static_assert(sizeof(HolderSlot) == 16);

// Lock objects record, per holding process, how many counts it took (an
// auto-reset event: the one process that took it). Setting the event or
// releasing the semaphore gives counts back; a wait that finds the object
// taken by a process that has died gives that process's counts back first.
struct ObjectRecord {
  // Short internal lock around every change: 0 free, else the tid holding it
  // (bit 31: someone sleeps on it). Taken over when that task has died.
  std::atomic<std::uint32_t> guard;
  // The futex word waiters sleep on: event 0/1, semaphore count, mutex owner tid.
  std::atomic<std::uint32_t> state;
  // Threads sleeping on `state`; setters skip the wake-up while it is 0.
  std::atomic<std::uint32_t> waiters;
  std::uint32_t kind;
  std::uint32_t flags;
  std::uint32_t maximum;
  std::uint32_t recursion;
  std::uint32_t abandoned;
  std::uint32_t owner_pid;
  std::uint32_t owner_tid;
  std::uint64_t owner_start;
  // How many holder slots follow the record (in the same memory).
  std::uint32_t holder_slots;
  // Counts of a lock semaphore held by processes no slot records.
  std::uint32_t unrecorded;
};
static_assert(sizeof(ObjectRecord) == 56);
static_assert(sizeof(ObjectRecord) % alignof(HolderSlot) == 0);
// Same offsets in 32- and 64-bit processes, which share named objects.
static_assert(offsetof(ObjectRecord, owner_tid) == 36);
static_assert(offsetof(ObjectRecord, owner_start) == 40);
static_assert(offsetof(ObjectRecord, holder_slots) == 48);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Holder slots an object of this kind needs, and the bytes of its record
// with them.
std::uint32_t holder_slots_for(ObjectKind kind, std::uint32_t flags, std::uint32_t maximum);
inline std::size_t record_bytes(std::uint32_t holder_slots) {
  return sizeof(ObjectRecord) + std::size_t{holder_slots} * sizeof(HolderSlot);
}

// `record` is followed by room for `holder_slots` slots (0 for an object
// of this process alone: no other process can hold it and die).
void init_record(ObjectRecord& record, ObjectKind kind, std::uint32_t flags, std::uint32_t initial,
                 std::uint32_t maximum, std::uint32_t holder_slots = 0);

enum class AcquireOutcome { kAcquired, kAbandoned, kBusy };

struct AcquireAttempt {
  AcquireOutcome outcome;
  std::uint32_t observed;  // the value of `state` seen while busy
  bool watch;              // a holder could die: look again from time to time
};

// Takes the object for the calling thread when it is signalled. With
// `look_for_dead_holders` it first gives back what dead holders left (lock
// objects) or frees a mutex whose owner died, to be reported abandoned.
AcquireAttempt try_acquire(ObjectRecord& record, const HolderIdentity& me, bool look_for_dead_holders = true);

void set_event(ObjectRecord& record);
void reset_event(ObjectRecord& record);
Win32Error release_semaphore(ObjectRecord& record, std::int32_t count, std::int32_t* previous);
Win32Error release_mutex(ObjectRecord& record, const HolderIdentity& me);

// Whether the object is signalled now, without taking it (tests, tools).
bool peek_signalled(ObjectRecord& record);

}  // namespace platform::sync_detail
