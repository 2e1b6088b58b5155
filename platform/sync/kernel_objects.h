// Events, semaphores and mutexes with Windows' semantics, unnamed (this
// process only) or named (shared by every process of the machine root), and
// the waits on them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/sync/wait_codes.h"

namespace platform {

namespace sync_detail {
class ObjectCore;
struct ObjectRecord;
}  // namespace sync_detail

// A handle on something a wait can take. Copies are further handles on the
// same object; the object lives while any handle (in any process) does.
class WaitHandle {
 public:
  WaitHandle() = default;

  bool valid() const { return core_ != nullptr; }
  explicit operator bool() const { return valid(); }
  // Closes this handle (CloseHandle).
  void close() { core_.reset(); }

  // kWaitObject0, kWaitAbandoned0 (a mutex whose owner died), kWaitTimedOut,
  // or kWaitFailed for an invalid handle. 0 ms only tests.
  WaitCode wait(std::uint32_t timeout_ms) const;

  // Whether the object is signalled now, without taking it.
  bool is_signalled() const;

  sync_detail::ObjectRecord* record() const;

 protected:
  explicit WaitHandle(std::shared_ptr<sync_detail::ObjectCore> core) : core_(std::move(core)) {}
  std::shared_ptr<sync_detail::ObjectCore> core_;
};

// What a create or open gives: the handle (invalid on failure), the error,
// and whether a named object of that name existed already (in which case the
// creation's parameters were ignored, as on Windows).
template <typename T>
struct Created {
  T object;
  Win32Error error = kErrorSuccess;
  bool already_existed = false;
  bool ok() const { return error == kErrorSuccess; }
};

enum class EventReset { kManual, kAuto };

class Event : public WaitHandle {
 public:
  Event() = default;
  // An empty name makes an unnamed event. kLockObject only with kAuto.
  static Created<Event> create(EventReset reset, bool initially_set, std::string_view name = {},
                               ObjectFlags flags = ObjectFlags::kNone);
  // ERROR_FILE_NOT_FOUND when absent, ERROR_INVALID_HANDLE for another kind of object.
  static Created<Event> open(std::string_view name);

  bool set() const;
  bool reset() const;

 private:
  using WaitHandle::WaitHandle;
};

class Semaphore : public WaitHandle {
 public:
  Semaphore() = default;
  static Created<Semaphore> create(std::int32_t initial_count, std::int32_t maximum_count,
                                   std::string_view name = {}, ObjectFlags flags = ObjectFlags::kNone);
  static Created<Semaphore> open(std::string_view name);

  // ERROR_TOO_MANY_POSTS past the maximum (the count then stays),
  // ERROR_INVALID_PARAMETER for a count below 1.
  Win32Error release(std::int32_t count = 1, std::int32_t* previous_count = nullptr) const;

 private:
  using WaitHandle::WaitHandle;
};

// Re-entrant and owned by a thread; a wait takes it.
class Mutex : public WaitHandle {
 public:
  Mutex() = default;
  static Created<Mutex> create(bool initially_owned, std::string_view name = {});
  static Created<Mutex> open(std::string_view name);

  // ERROR_NOT_OWNER unless the calling thread owns it.
  Win32Error release() const;

 private:
  using WaitHandle::WaitHandle;
};

WaitCode wait_for_single_object(const WaitHandle& handle, std::uint32_t timeout_ms);

// Waits until any one of the objects is signalled: kWaitObject0 + its index
// (the first one in order when several are), kWaitAbandoned0 + index,
// kWaitTimedOut, or kWaitFailed for no handles, more than
// kMaximumWaitObjects, an invalid handle, or wait_all with more than one.
WaitCode wait_for_multiple_objects(std::span<const WaitHandle* const> handles, bool wait_all,
                                   std::uint32_t timeout_ms);

// Releases the mutex, waits without limit for the event and, once it came,
// takes the mutex again: the first result that is not kWaitObject0, else 0.
WaitCode wait_for_event_under_mutex(const Event& event, const Mutex& mutex);

}  // namespace platform
