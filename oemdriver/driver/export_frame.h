// The frame every export runs in: entry and exit lines, the check that a
// device is current, the feature test, the device lock around the commands,
// and the status pair set from whatever a failing step threw. Nothing thrown
// leaves it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "oemdriver/driver/driver_state.h"

namespace oem {

struct FrameOptions {
  // Without this feature the operation sends nothing and succeeds.
  std::optional<std::uint32_t> feature;
  // Written before skipping ("Current scanner can not receieve ...").
  const char* skip_line = nullptr;
  // Whether the commands run under the device lock.
  bool lock = true;
};

// The current objects handed to an operation's commands.
struct CurrentDevice {
  IoObject& io;
  CScanner& model;
};

// One hold of a command object's device lock, given back on every path.
class DeviceLockScope {
 public:
  explicit DeviceLockScope(IoObject& io) : io_(io), start_(io.IoLockStart()) {}
  ~DeviceLockScope() {
    if (held()) io_.IoLockEnd();
  }
  DeviceLockScope(const DeviceLockScope&) = delete;
  DeviceLockScope& operator=(const DeviceLockScope&) = delete;
  bool held() const { return static_cast<bool>(start_); }
  // The failure of the scope's work: the lock start's own when it was not
  // taken (a busy device is this call's failure, not the holder's), else
  // the command object's.
  ErrorCode error() const { return held() ? io_.GetErrorCode() : start_.code; }

 private:
  IoObject& io_;
  LockResult start_;
};

// A failing step: throws so that the frame records the command object's
// error code.
inline void Check(bool ok) {
  if (!ok) throw false;
}

// A lock start that must succeed: its own failure code is thrown.
inline void Check(LockResult start) {
  if (!start) throw IoFailure{start.code};
}

// Runs a device operation; `commands` returns false or throws (an int, a
// bool, IoFailure or std::bad_alloc) to fail. Without a current device the
// call fails with (129, 2019). Returns 1 or 0.
int RunDeviceOperation(const char* name, const FrameOptions& options,
                       const std::function<bool(CurrentDevice&)>& commands);

// Records a failure thrown by an operation's body into the status pair:
// std::bad_alloc as (152, 2006), IoFailure with its code, anything else with
// the current command object's error code (2999 when it has none). Call
// from inside a catch block.
void RecordCaughtFailure(DriverState& state);

// Runs the body of an export that has its own lines and catches everything;
// a failure is recorded as RecordCaughtFailure does and gives 0.
int GuardExport(const std::function<int()>& body);

}  // namespace oem
