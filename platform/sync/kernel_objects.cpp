// Creating, opening, signalling and waiting on events, semaphores and mutexes.
#include "platform/sync/kernel_objects.h"

#include <array>

#include "platform/sync/named_store.h"
#include "platform/sync/object_record.h"
#include "platform/sync/wait_engine.h"

namespace platform {

namespace sync_detail {

// One object as this process sees it: a private record, or a hold on a
// named one in shared memory.
class ObjectCore {
 public:
  // Members are initialised in declaration order, so `own_` already holds the record when
  // `record_` takes its address. Moving `record_` above the two owners would make it read a
  // pointer that is not yet set.
  explicit ObjectCore(std::unique_ptr<ObjectRecord> own) : own_(std::move(own)), record_(own_.get()) {}
  // The record lies inside the segment's mapping, so `segment_` must be held as long as `record_`
  // is used: the mapping ends with the segment.
  explicit ObjectCore(std::shared_ptr<NamedSegment> segment)
      : segment_(std::move(segment)), record_(reinterpret_cast<ObjectRecord*>(segment_->payload())) {}

  ObjectRecord& record() const { return *record_; }
  ObjectKind kind() const { return static_cast<ObjectKind>(record_->kind); }

 private:
  std::unique_ptr<ObjectRecord> own_;
  std::shared_ptr<NamedSegment> segment_;
  ObjectRecord* record_;
};

namespace {

// Both event kinds map to one named type, so a manual and an auto event of the same name meet as
// one object. How it resets is then read from the record through `kind()`, not from what this
// caller asked for.
NamedType named_type_of(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kManualResetEvent:
    case ObjectKind::kAutoResetEvent: return NamedType::kEvent;
    case ObjectKind::kSemaphore: return NamedType::kSemaphore;
    case ObjectKind::kMutex: return NamedType::kMutex;
  }
  return NamedType::kEvent;
}

struct CoreResult {
  std::shared_ptr<ObjectCore> core;
  Win32Error error = kErrorSuccess;
  bool already_existed = false;
};

// An empty name gives a private record on the heap; any other name goes through `open_named`,
// which may return an object that exists already. On failure `core` stays null and `error` says
// why.
CoreResult make_core(std::string_view name, ObjectKind kind, std::uint32_t flags, std::uint32_t initial,
                     std::uint32_t maximum) {
  CoreResult result;
  if (name.empty()) {
    auto record = std::make_unique<ObjectRecord>();
    init_record(*record, kind, flags, initial, maximum);
    result.core = std::make_shared<ObjectCore>(std::move(record));
    return result;
  }
  // The payload's size depends on the slot count, so it is worked out before the request is filled
  // in.
  const std::uint32_t slots = holder_slots_for(kind, flags, maximum);
  NamedRequest request;
  request.name = name;
  request.type = named_type_of(kind);
  request.create = true;
  request.payload_size = record_bytes(slots);
  request.mode = 0660;
  // Runs only for an object made by this call, before `open_named` writes the segment's header, so
  // no opener accepts a half-built record. An existing object keeps its state, and `kind`,
  // `flags`, `initial` and `maximum` go unused. Capturing by reference works because the call
  // happens inside `open_named`.
  request.initialise = [&](std::byte* payload) {
    auto* record = new (payload) ObjectRecord;  // placement into shared memory
    init_record(*record, kind, flags, initial, maximum, slots);
  };
  NamedResult named = open_named(request);
  result.error = named.error;
  result.already_existed = named.already_existed;
  if (named.segment) result.core = std::make_shared<ObjectCore>(std::move(named.segment));
  return result;
}

// Never creates. Unnamed objects cannot be found again, so an empty name is an error here, whereas
// `make_core` takes it to mean a private object.
CoreResult open_core(std::string_view name, NamedType type) {
  CoreResult result;
  if (name.empty()) {
    result.error = kErrorInvalidParameter;
    return result;
  }
  NamedRequest request;
  request.name = name;
  request.type = type;
  request.payload_size = sizeof(ObjectRecord);
  NamedResult named = open_named(request);
  result.error = named.error;
  if (named.segment) {
    // The order matters: `holder_slots` may be read only once the payload is known to hold a whole
    // `ObjectRecord`. The second test then checks that the slots it announces fit as well.
    // Returning here lets go of the segment.
    if (named.segment->payload_size() < sizeof(ObjectRecord) ||
        named.segment->payload_size() <
            record_bytes(reinterpret_cast<const ObjectRecord*>(named.segment->payload())->holder_slots)) {
      result.error = kErrorInvalidHandle;
      return result;
    }
    result.core = std::make_shared<ObjectCore>(std::move(named.segment));
  }
  return result;
}

bool is_event(const ObjectCore& core) {
  return core.kind() == ObjectKind::kManualResetEvent || core.kind() == ObjectKind::kAutoResetEvent;
}

}  // namespace
}  // namespace sync_detail

using namespace sync_detail;

WaitCode WaitHandle::wait(std::uint32_t timeout_ms) const { return wait_for_single_object(*this, timeout_ms); }

bool WaitHandle::is_signalled() const { return core_ != nullptr && peek_signalled(core_->record()); }

// The pointer is borrowed: it stays good only while some handle keeps the core.
ObjectRecord* WaitHandle::record() const { return core_ ? &core_->record() : nullptr; }

Created<Event> Event::create(EventReset reset, bool initially_set, std::string_view name, ObjectFlags flags) {
  Created<Event> created;
  std::uint32_t record_flags = 0;
  if (flags == ObjectFlags::kLockObject) {
    // Refused before anything is made, so a bad combination leaves no named object behind.
    if (reset != EventReset::kAuto) {
      created.error = kErrorInvalidParameter;
      return created;
    }
    record_flags = kRecordLockObject;
  } else if (flags != ObjectFlags::kNone) {
    created.error = kErrorInvalidFlags;
    return created;
  }
  ObjectKind kind = reset == EventReset::kAuto ? ObjectKind::kAutoResetEvent : ObjectKind::kManualResetEvent;
  // An event is stored like a count of 0 or 1 with a maximum of 1.
  CoreResult core = make_core(name, kind, record_flags, initially_set ? 1 : 0, 1);
  created.error = core.error;
  created.already_existed = core.already_existed;
  if (core.core) created.object = Event(std::move(core.core));
  return created;
}

Created<Event> Event::open(std::string_view name) {
  Created<Event> opened;
  CoreResult core = open_core(name, NamedType::kEvent);
  opened.error = core.error;
  if (core.core) opened.object = Event(std::move(core.core));
  return opened;
}

bool Event::set() const {
  if (!core_ || !is_event(*core_)) return false;
  set_event(core_->record());
  return true;
}

bool Event::reset() const {
  if (!core_ || !is_event(*core_)) return false;
  reset_event(core_->record());
  return true;
}

Created<Semaphore> Semaphore::create(std::int32_t initial_count, std::int32_t maximum_count, std::string_view name,
                                     ObjectFlags flags) {
  Created<Semaphore> created;
  // Checked while the values are still signed: after the casts below, an initial count of -1 would
  // become 4294967295. A count of 3 with a maximum of 2 is refused too.
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    created.error = kErrorInvalidParameter;
    return created;
  }
  if (flags != ObjectFlags::kNone && flags != ObjectFlags::kLockObject) {
    created.error = kErrorInvalidFlags;
    return created;
  }
  std::uint32_t record_flags = flags == ObjectFlags::kLockObject ? kRecordLockObject : 0;
  CoreResult core = make_core(name, ObjectKind::kSemaphore, record_flags, static_cast<std::uint32_t>(initial_count),
                              static_cast<std::uint32_t>(maximum_count));
  created.error = core.error;
  created.already_existed = core.already_existed;
  if (core.core) created.object = Semaphore(std::move(core.core));
  return created;
}

Created<Semaphore> Semaphore::open(std::string_view name) {
  Created<Semaphore> opened;
  CoreResult core = open_core(name, NamedType::kSemaphore);
  opened.error = core.error;
  if (core.core) opened.object = Semaphore(std::move(core.core));
  return opened;
}

Win32Error Semaphore::release(std::int32_t count, std::int32_t* previous_count) const {
  if (!core_ || core_->kind() != ObjectKind::kSemaphore) return kErrorInvalidHandle;
  return release_semaphore(core_->record(), count, previous_count);
}

// Ownership travels as an initial value of 1. If the named mutex existed already, that value is
// not applied and the caller does not own it: look at `already_existed` and wait for it.
Created<Mutex> Mutex::create(bool initially_owned, std::string_view name) {
  Created<Mutex> created;
  CoreResult core = make_core(name, ObjectKind::kMutex, 0, initially_owned ? 1 : 0, 1);
  created.error = core.error;
  created.already_existed = core.already_existed;
  if (core.core) created.object = Mutex(std::move(core.core));
  return created;
}

Created<Mutex> Mutex::open(std::string_view name) {
  Created<Mutex> opened;
  CoreResult core = open_core(name, NamedType::kMutex);
  opened.error = core.error;
  if (core.core) opened.object = Mutex(std::move(core.core));
  return opened;
}

Win32Error Mutex::release() const {
  if (!core_ || core_->kind() != ObjectKind::kMutex) return kErrorInvalidHandle;
  // The owner is a thread, so the caller's identity is taken afresh at each release.
  return release_mutex(core_->record(), current_holder());
}

WaitCode wait_for_single_object(const WaitHandle& handle, std::uint32_t timeout_ms) {
  const WaitHandle* one[] = {&handle};
  return wait_for_multiple_objects(one, false, timeout_ms);
}

WaitCode wait_for_multiple_objects(std::span<const WaitHandle* const> handles, bool wait_all,
                                   std::uint32_t timeout_ms) {
  // The upper limit also keeps the loop below within the fixed array.
  if (handles.empty() || handles.size() > kMaximumWaitObjects) return kWaitFailed;
  // With a single handle, waiting for all and for any are the same, so that case goes on.
  if (wait_all && handles.size() > 1) return kWaitFailed;  // not needed by the package
  // Left uninitialised; just the first `handles.size()` entries are filled and passed on.
  std::array<ObjectRecord*, kMaximumWaitObjects> records;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    // Every handle is checked before the wait starts, so one bad handle fails the call with
    // nothing taken.
    if (handles[i] == nullptr || !handles[i]->valid()) return kWaitFailed;
    records[i] = handles[i]->record();
  }
  // The engine gets bare record pointers, so the caller's handles must stay open until the wait
  // returns. The null argument means no extra wake source; message waits pass their queue's there.
  return wait_any(std::span<ObjectRecord* const>(records.data(), handles.size()), nullptr, timeout_ms);
}

// The steps are not atomic: other threads can take the mutex between them, so the caller must look
// again at whatever the mutex guards after this returns.
WaitCode wait_for_event_under_mutex(const Event& event, const Mutex& mutex) {
  if (mutex.release() != kErrorSuccess) return kWaitFailed;
  WaitCode first = event.wait(kWaitForever);
  // On this path the mutex is not taken back, so the caller must not release it again.
  if (first != kWaitObject0) return first;
  return mutex.wait(kWaitForever);
}

}  // namespace platform
