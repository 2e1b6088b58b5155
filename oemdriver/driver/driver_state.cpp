// The process's driver state.
#include "oemdriver/driver/driver_state.h"

namespace oem {

namespace {

// The pair of the calling thread's own calls.
struct ThreadPair {
  // The null state and generation 0 match no live DriverState, whose generations start at 1. A new
  // thread thus counts as not having called.
  const DriverState* state = nullptr;
  std::uint64_t generation = 0;
  StatusPair pair;
};

ThreadPair& ThisThreadsPair() {
  // Each thread has its own copy, so reading or writing it needs no lock.
  thread_local ThreadPair pair;
  return pair;
}

}  // namespace

bool DriverState::HasCalled() const {
  const ThreadPair& own = ThisThreadsPair();
  return own.state == this && own.generation == generation_.load();
}

StatusPair DriverState::Status() const {
  std::lock_guard lock(pairs_mutex_);
  return device_status_;
}

void DriverState::SetStatus(StatusPair pair) {
  {
    std::lock_guard lock(pairs_mutex_);
    device_status_ = pair;
  }
  ThreadPair& own = ThisThreadsPair();
  own.state = this;
  own.generation = generation_.load();
  own.pair = pair;
}

void DriverState::ResolveStatus(StatusPair was, StatusPair now) {
  std::lock_guard lock(pairs_mutex_);
  if (now != StatusPair{} || device_status_ == was) device_status_ = now;
}

// A pair from before the last clearing reads as clear.
StatusPair DriverState::CallStatus() const { return HasCalled() ? ThisThreadsPair().pair : StatusPair{}; }

void DriverState::EnterCall() {
  // A pair of the current generation is kept. Driver() comes through here on each access and would
  // otherwise wipe the failure a call has just set.
  if (HasCalled()) return;
  ThreadPair& own = ThisThreadsPair();
  own.state = this;
  own.generation = generation_.load();
  own.pair = {};
}

StatusPair DriverState::JobStatus() const {
  std::lock_guard lock(pairs_mutex_);
  return job_status_;
}

void DriverState::SetJobStatus(StatusPair pair) {
  {
    std::lock_guard lock(pairs_mutex_);
    job_status_ = pair;
  }
  // SetStatus takes pairs_mutex_ itself and the mutex is not recursive, so the block above must
  // release it first.
  SetStatus(pair);
}

MessagePair DriverState::Message() const {
  std::lock_guard lock(pairs_mutex_);
  return message_;
}

void DriverState::SetMessage(MessagePair pair) {
  std::lock_guard lock(pairs_mutex_);
  message_ = pair;
}

void DriverState::ClearStatusAndMessage() {
  {
    std::lock_guard lock(pairs_mutex_);
    job_status_ = {};
    device_status_ = {};
    message_ = {};
    // One increment makes every thread's own pair stale, without reaching into other threads'
    // storage.
    ++generation_;
  }
  // The clearing call's thread goes on with a clear pair of its own.
  EnterCall();
}

void DriverState::SetCurrent(DeviceNode* node) {
  current_io = node != nullptr ? node->io.get() : nullptr;
  current_model = node != nullptr ? node->model.get() : nullptr;
}

void DriverState::DestroyDeviceList() {
  // The current objects belong to the list's nodes, so the pointers are cleared before the list
  // goes.
  SetCurrent(nullptr);
  device_list.reset();
}

DriverState& Driver() {
  static DriverState state;
  state.EnterCall();
  return state;
}

}  // namespace oem
