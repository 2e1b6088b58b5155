// Re-entrant, thread-owned critical sections.
#include "platform/sync/critical_section.h"

#include "platform/sync/holder_identity.h"

namespace platform {

// Ownership is a std::mutex plus the holder's thread id in owner_ and an entry count that only the
// holder touches. Entering looks at owner_ first, because locking a std::mutex twice from one
// thread is undefined. Relaxed loads are enough: a thread finds its own id there only if it stored
// it itself.
void CriticalSection::enter() {
  const std::uint32_t me = sync_detail::current_tid();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++recursion_;
    return;
  }
  mutex_.lock();
  owner_.store(me, std::memory_order_relaxed);
  recursion_ = 1;
}

bool CriticalSection::try_enter() {
  const std::uint32_t me = sync_detail::current_tid();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++recursion_;
    return true;
  }
  if (!mutex_.try_lock()) return false;
  owner_.store(me, std::memory_order_relaxed);
  recursion_ = 1;
  return true;
}

Win32Error CriticalSection::leave() {
  if (owner_.load(std::memory_order_relaxed) != sync_detail::current_tid()) return kErrorNotOwner;
  if (--recursion_ != 0) return kErrorSuccess;
  // Cleared while the mutex is still held; after the unlock it could wipe the next owner's id.
  owner_.store(0, std::memory_order_relaxed);
  mutex_.unlock();
  return kErrorSuccess;
}

bool CriticalSection::held_by_current_thread() const {
  return owner_.load(std::memory_order_relaxed) == sync_detail::current_tid();
}

WaitCode wait_for_event_under_lock(const Event& event, CriticalSection& lock) {
  if (!lock.held_by_current_thread()) return kWaitFailed;
  std::uint32_t entries = 0;
  while (lock.held_by_current_thread()) {
    lock.leave();
    ++entries;
  }
  WaitCode result = event.wait(kWaitForever);
  for (std::uint32_t i = 0; i < entries; ++i) lock.enter();
  return result;
}

}  // namespace platform
