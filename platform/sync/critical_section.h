// Critical sections: a re-entrant lock owned by one thread of this process,
// and the wait on an event with the critical section left meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/base/win_error.h"
#include "platform/sync/kernel_objects.h"

namespace platform {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter();
  bool try_enter();
  // ERROR_NOT_OWNER when the calling thread does not hold it.
  Win32Error leave();
  bool held_by_current_thread() const;

 private:
  std::mutex mutex_;
  std::atomic<std::uint32_t> owner_{0};
  std::uint32_t recursion_ = 0;
};

// Leaves the critical section (all its entries of this thread), waits
// without limit for the event and enters again as often as before.
WaitCode wait_for_event_under_lock(const Event& event, CriticalSection& lock);

// Scoped enter and leave.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.enter(); }
  ~CriticalSectionLock() { section_.leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace platform
