// The process's driver state.
#include "oemdriver/driver/driver_state.h"

namespace oem {

StatusPair DriverState::Status() const {
  std::lock_guard lock(pairs_mutex_);
  return status_;
}

void DriverState::SetStatus(StatusPair pair) {
  std::lock_guard lock(pairs_mutex_);
  status_ = pair;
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
  status_ = {};
  message_ = {};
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
