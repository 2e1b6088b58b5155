// The process's driver state.
#include "oemdriver/driver/driver_state.h"

namespace oem {

namespace {

// The pair of the calling thread's own calls.
struct ThreadPair {
  const DriverState* state = nullptr;
  std::uint64_t generation = 0;
  StatusPair pair;
};

ThreadPair& ThisThreadsPair() {
  thread_local ThreadPair pair;
  return pair;
}

}  // namespace

StatusPair DriverState::Status() const {
  const ThreadPair& own = ThisThreadsPair();
  if (own.state == this && own.generation == generation_.load() && own.pair != StatusPair{}) return own.pair;
  return JobStatus();
}

void DriverState::SetStatus(StatusPair pair) {
  ThreadPair& own = ThisThreadsPair();
  own.state = this;
  own.generation = generation_.load();
  own.pair = pair;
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
  std::lock_guard lock(pairs_mutex_);
  job_status_ = {};
  message_ = {};
  ++generation_;
}

void DriverState::SetCurrent(DeviceNode* node) {
  current_io = node != nullptr ? node->io.get() : nullptr;
  current_model = node != nullptr ? node->model.get() : nullptr;
}

void DriverState::DestroyDeviceList() {
  SetCurrent(nullptr);
  device_list.reset();
}

DriverState& Driver() {
  static DriverState state;
  return state;
}

}  // namespace oem
