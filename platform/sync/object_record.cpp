// Operations on a kernel object's shared state, each under its guard word.
#include "platform/sync/object_record.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <cstddef>
#include <limits>
#include <span>

#include "platform/sync/futex.h"
#include "platform/sync/wait_codes.h"

namespace platform::sync_detail {

namespace {

// Changes events, semaphores and mutexes that several processes may share, using only words inside
// the record itself. Each operation on a live record takes the guard word, reads `state`, decides
// and writes back, so checking and taking are one step. try_acquire makes a single attempt and
// reports what it saw instead of sleeping until the object is free; the calls that signal an
// object wake its sleepers after the guard is dropped. For lock objects, the slots behind the
// record say which process took how many counts, so the counts of a dead process can be returned.
// init_record must finish before anything else uses the record.
constexpr std::uint32_t kContended = 0x80000000u;

// The guard is held only for a few instructions, so a wait of 20 ms that
// sees no progress means its holder is probably gone: check and take over.
void lock_guard_word(std::atomic<std::uint32_t>& guard) {
  const std::uint32_t me = current_tid();
  std::uint32_t expected = 0;
  if (guard.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) return;
  for (;;) {
    std::uint32_t value = guard.load(std::memory_order_relaxed);
    if (value == 0) {
      // A thread that gets here may have slept, and cannot tell whether others still do. It
      // therefore takes the word with the contended bit set; at worst its unlock makes one
      // needless wake-up.
      if (guard.compare_exchange_weak(value, me | kContended, std::memory_order_acquire, std::memory_order_relaxed))
        return;
      continue;
    }
    if ((value & kContended) == 0) {
      // The bit has to be in the word before this thread sleeps, or the holder's unlock would see
      // no sleeper and wake nobody. A failed exchange means the word may have changed, so it is
      // read again.
      if (!guard.compare_exchange_weak(value, value | kContended, std::memory_order_relaxed)) continue;
      value |= kContended;
    }
    timespec timeout{0, 20 * 1000 * 1000};
    // The kernel sleeps only while the word still equals `value`, so an unlock just before the
    // call is not missed. The wait is not the process-private kind, because the guard can lie in
    // memory shared between processes.
    long rc = ::syscall(SYS_futex, reinterpret_cast<std::uintptr_t>(&guard), FUTEX_WAIT, value, &timeout, nullptr, 0);
    if (rc != 0 && errno == ETIMEDOUT && task_gone(value & ~kContended)) {
      // Its holder died inside the guard: the fields it was changing are
      // each left whole, so the object stays usable.
      if (guard.compare_exchange_strong(value, me | kContended, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        return;
    }
  }
}

void unlock_guard_word(std::atomic<std::uint32_t>& guard) {
  // The exchange frees the word and fetches the contended bit in one step; with a separate load
  // and store, a bit set in between would be wiped unseen.
  if (guard.exchange(0, std::memory_order_release) & kContended) futex_wake_one(guard);
}

class Guard {
 public:
  explicit Guard(ObjectRecord& record) : record_(record) { lock_guard_word(record_.guard); }
  ~Guard() { unlock_guard_word(record_.guard); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  ObjectRecord& record_;
};

void wake_waiters(ObjectRecord& record) {
  // A waiter counts itself before its last look at `state` under the guard,
  // and the setter changed `state` under the same guard: whichever came
  // second sees the other, so no wake-up is lost.
  if (record.waiters.load(std::memory_order_seq_cst) != 0) futex_wake_all(record.state);
}

bool is_lock(const ObjectRecord& record) { return (record.flags & kRecordLockObject) != 0; }

// The slots that follow the record.
std::span<HolderSlot> holders_of(ObjectRecord& record) {
  // The record's size is a multiple of the slot's alignment, so the slots start right behind it.
  // The memory must be at least record_bytes(holder_slots) long; with 0 slots the span is empty
  // and the loops over it do nothing.
  return {reinterpret_cast<HolderSlot*>(reinterpret_cast<std::byte*>(&record) + sizeof(ObjectRecord)),
          record.holder_slots};
}
std::span<const HolderSlot> holders_of(const ObjectRecord& record) {
  return {reinterpret_cast<const HolderSlot*>(reinterpret_cast<const std::byte*>(&record) + sizeof(ObjectRecord)),
          record.holder_slots};
}

void clear_holders(ObjectRecord& record) {
  for (HolderSlot& slot : holders_of(record)) slot = HolderSlot{0, 0, 0};
}

// Records one more count for `me`; false when every slot holds another
// process (the count must then not be taken: it could not come back).
bool add_holder(ObjectRecord& record, const HolderIdentity& me) {
  HolderSlot* free_slot = nullptr;
  for (HolderSlot& slot : holders_of(record)) {
    if (slot.pid == me.pid && slot.start_time == me.start_time && slot.count != 0) {
      ++slot.count;
      return true;
    }
    // The search goes on after a free slot is found, because this process's own slot may come
    // later; stopping here could give one process two slots. The start time is compared along with
    // the pid since pids are reused.
    if (slot.count == 0 && free_slot == nullptr) free_slot = &slot;
  }
  if (free_slot == nullptr) return false;
  *free_slot = HolderSlot{me.pid, 1, me.start_time};
  return true;
}

// Counts given back: this process's holdings first, then those no slot
// records, then anyone's.
void drop_holdings(ObjectRecord& record, std::uint32_t count, const HolderIdentity& me) {
  // Example: this process holds 1, 1 is unrecorded, another process holds 2, and 3 are given back.
  // Pass 0 takes the 1 held here; pass 1 takes the unrecorded 1, then 1 from the other slot, which
  // keeps 1. Anything beyond the recorded holdings is ignored.
  for (int pass = 0; pass < 2 && count > 0; ++pass) {
    if (pass == 1) {
      const std::uint32_t n = record.unrecorded < count ? record.unrecorded : count;
      record.unrecorded -= n;
      count -= n;
      if (count == 0) break;
    }
    for (HolderSlot& slot : holders_of(record)) {
      if (slot.count == 0) continue;
      bool mine = slot.pid == me.pid && slot.start_time == me.start_time;
      if ((pass == 0) != mine) continue;
      std::uint32_t n = slot.count < count ? slot.count : count;
      slot.count -= n;
      count -= n;
      if (slot.count == 0) slot = HolderSlot{0, 0, 0};
      if (count == 0) break;
    }
  }
}

bool has_holders(const ObjectRecord& record) {
  for (const HolderSlot& slot : holders_of(record))
    if (slot.count != 0) return true;
  return false;
}

// What dead holders of a lock object took, counted back into the object.
std::uint32_t reclaim_dead_holders(ObjectRecord& record) {
  std::uint32_t reclaimed = 0;
  for (HolderSlot& slot : holders_of(record)) {
    // Clearing the slot removes the only record of these counts, so the caller must put the
    // returned sum into `state` under the same guard. Unrecorded counts are not part of it.
    if (slot.count == 0 || process_alive(slot.pid, slot.start_time)) continue;
    reclaimed += slot.count;
    slot = HolderSlot{0, 0, 0};
  }
  return reclaimed;
}

}  // namespace

std::uint32_t holder_slots_for(ObjectKind kind, std::uint32_t flags, std::uint32_t maximum) {
  if ((flags & kRecordLockObject) == 0) return 0;
  // A lock semaphore with a maximum of 3 gets 3 slots, one of 100000 gets 65536.
  if (kind == ObjectKind::kSemaphore) return maximum < kMaxLockHolders ? maximum : kMaxLockHolders;
  return kind == ObjectKind::kAutoResetEvent ? 1 : 0;
}

void init_record(ObjectRecord& record, ObjectKind kind, std::uint32_t flags, std::uint32_t initial,
                 std::uint32_t maximum, std::uint32_t holder_slots) {
  record.guard.store(0, std::memory_order_relaxed);
  record.waiters.store(0, std::memory_order_relaxed);
  record.kind = static_cast<std::uint32_t>(kind);
  record.flags = flags;
  record.maximum = maximum;
  record.recursion = 0;
  record.abandoned = 0;
  record.owner_pid = 0;
  record.owner_tid = 0;
  record.owner_start = 0;
  // Must be set before clear_holders, which takes the number of slots to clear from this field.
  record.holder_slots = holder_slots;
  clear_holders(record);
  record.unrecorded = 0;
  if (kind == ObjectKind::kMutex && initial != 0) {
    // The creating thread starts as owner with one level of recursion, so a single release_mutex
    // by it frees the mutex.
    HolderIdentity me = current_holder();
    record.state.store(me.tid, std::memory_order_release);
    record.owner_pid = me.pid;
    record.owner_tid = me.tid;
    record.owner_start = me.start_time;
    record.recursion = 1;
  } else {
    record.state.store(kind == ObjectKind::kMutex ? 0 : initial, std::memory_order_release);
  }
}

AcquireAttempt try_acquire(ObjectRecord& record, const HolderIdentity& me, bool look_for_dead_holders) {
  Guard guard(record);
  std::uint32_t state = record.state.load(std::memory_order_relaxed);
  switch (static_cast<ObjectKind>(record.kind)) {
    case ObjectKind::kManualResetEvent:
      // Nothing is consumed here: every caller gets through until reset_event.
      if (state != 0) return {AcquireOutcome::kAcquired, state, false};
      return {AcquireOutcome::kBusy, state, false};

    case ObjectKind::kAutoResetEvent:
      if (state == 0 && look_for_dead_holders && is_lock(record) && has_holders(record) &&
          reclaim_dead_holders(record) != 0)
        state = 1;
      if (state != 0) {
        record.state.store(0, std::memory_order_relaxed);
        if (is_lock(record)) {
          clear_holders(record);
          add_holder(record, me);  // every slot is free here
        }
        return {AcquireOutcome::kAcquired, 0, false};
      }
      record.state.store(state, std::memory_order_relaxed);
      // Watching makes sense only with a holder on record, whose death would free the event;
      // otherwise only set_event can.
      return {AcquireOutcome::kBusy, state, is_lock(record) && has_holders(record)};

    case ObjectKind::kSemaphore:
      if (state == 0 && look_for_dead_holders && is_lock(record) && has_holders(record)) {
        std::uint32_t back = reclaim_dead_holders(record);
        // `state` was 0, so the free count is just what came back, kept within the maximum.
        state = back >= record.maximum ? record.maximum : back;
        record.state.store(state, std::memory_order_relaxed);
      }
      if (state != 0 && is_lock(record) && !add_holder(record, me)) {
        // Every slot holds a process: those that died make room (and give
        // their counts back); else the free count is taken unrecorded.
        std::uint32_t back = look_for_dead_holders ? reclaim_dead_holders(record) : 0;
        if (back != 0) {
          // Added in 64 bits so that the sum cannot wrap before it is capped: with a maximum of 5,
          // a state of 2 and 4 back, the state becomes 5, and 4 after this take.
          state = static_cast<std::uint64_t>(state) + back >= record.maximum ? record.maximum : state + back;
          record.state.store(state, std::memory_order_relaxed);
        }
        if (!add_holder(record, me)) ++record.unrecorded;
      }
      if (state != 0) {
        record.state.store(state - 1, std::memory_order_relaxed);
        return {AcquireOutcome::kAcquired, state - 1, false};
      }
      return {AcquireOutcome::kBusy, 0, is_lock(record) && has_holders(record)};

    case ObjectKind::kMutex: {
      // The owning thread never blocks on its own mutex; it only adds a level that needs its own
      // release.
      if (state != 0 && state == me.tid && record.owner_pid == me.pid) {
        // At the limit a further take is refused as busy, and not watched, since the holder is the
        // caller itself.
        if (record.recursion == std::numeric_limits<std::int32_t>::max()) return {AcquireOutcome::kBusy, state, false};
        ++record.recursion;
        return {AcquireOutcome::kAcquired, state, false};
      }
      if (state != 0 && look_for_dead_holders &&
          !thread_alive(HolderIdentity{record.owner_pid, record.owner_tid, record.owner_start})) {
        // The flag is consumed further down in this same call, so the thread that takes over the
        // mutex is the one told of the abandonment. The dead owner's recursion is dropped and
        // starts again at 1.
        record.abandoned = 1;
        state = 0;
      }
      if (state != 0) return {AcquireOutcome::kBusy, state, true};
      record.state.store(me.tid, std::memory_order_relaxed);
      record.owner_pid = me.pid;
      record.owner_tid = me.tid;
      record.owner_start = me.start_time;
      record.recursion = 1;
      bool abandoned = record.abandoned != 0;
      record.abandoned = 0;
      return {abandoned ? AcquireOutcome::kAbandoned : AcquireOutcome::kAcquired, me.tid, false};
    }
  }
  return {AcquireOutcome::kBusy, state, false};
}

void set_event(ObjectRecord& record) {
  {
    Guard guard(record);
    record.state.store(1, std::memory_order_relaxed);
    // Setting a lock event is giving the lock back, whoever does it.
    if (is_lock(record))
      clear_holders(record);
  }
  // Done after the guard is released, so that woken threads do not run straight into a guard this
  // thread still holds.
  wake_waiters(record);
}

void reset_event(ObjectRecord& record) {
  Guard guard(record);
  record.state.store(0, std::memory_order_relaxed);
}

Win32Error release_semaphore(ObjectRecord& record, std::int32_t count, std::int32_t* previous) {
  if (count <= 0) return kErrorInvalidParameter;
  {
    Guard guard(record);
    std::uint32_t state = record.state.load(std::memory_order_relaxed);
    // All or nothing: with a maximum of 3 and a state of 2, releasing 2 fails and changes neither
    // the state nor `previous`. The 64-bit sum cannot wrap past the check.
    if (static_cast<std::uint64_t>(state) + static_cast<std::uint32_t>(count) > record.maximum)
      return kErrorTooManyPosts;
    if (previous != nullptr) *previous = static_cast<std::int32_t>(state);
    record.state.store(state + static_cast<std::uint32_t>(count), std::memory_order_relaxed);
    if (is_lock(record)) drop_holdings(record, static_cast<std::uint32_t>(count), current_holder());
  }
  wake_waiters(record);
  return kErrorSuccess;
}

Win32Error release_mutex(ObjectRecord& record, const HolderIdentity& me) {
  {
    Guard guard(record);
    std::uint32_t state = record.state.load(std::memory_order_relaxed);
    if (state == 0 || state != me.tid || record.owner_pid != me.pid) return kErrorNotOwner;
    // Only the release that matches the first take frees the mutex; inner ones return here without
    // waking anyone.
    if (--record.recursion != 0) return kErrorSuccess;
    record.owner_pid = 0;
    record.owner_tid = 0;
    record.owner_start = 0;
    record.state.store(0, std::memory_order_relaxed);
  }
  wake_waiters(record);
  return kErrorSuccess;
}

bool peek_signalled(ObjectRecord& record) {
  Guard guard(record);
  std::uint32_t state = record.state.load(std::memory_order_relaxed);
  // A mutex is the reverse of the other kinds: 0 means free. The owner is not checked for life
  // here, so a mutex left by a dead thread still reads as taken until try_acquire takes it over.
  if (static_cast<ObjectKind>(record.kind) == ObjectKind::kMutex) return state == 0;
  return state != 0;
}

}  // namespace platform::sync_detail
