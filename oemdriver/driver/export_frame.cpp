// The export frame.
#include "oemdriver/driver/export_frame.h"

#include <new>

#include "oemdriver/debuglog/debug_log.h"

namespace oem {

namespace {

// Runs exported operations so that exceptions end as a status pair and a 0 result.
// RunDeviceOperation requires a current device, tests the feature, takes the lock and runs the
// commands; whatever they throw goes to RecordCaughtFailure, which picks the status by exception
// type. Failures without a code of their own take the command object's, and kErrorUnknown stands
// in when that is kErrorNone.
ErrorCode CurrentErrorCode(const DriverState& state) {
  const ErrorCode code = state.current_io != nullptr ? state.current_io->GetErrorCode() : kErrorNone;
  return code != kErrorNone ? code : kErrorUnknown;
}

}  // namespace

void RecordCaughtFailure(DriverState& state) {
  try {
    // Rethrowing lets one set of handlers sort the exception in flight; with none in flight the
    // program would terminate.
    throw;
  } catch (const std::bad_alloc&) {
    state.SetStatus({kStatusAllocationFailed, static_cast<std::int32_t>(kErrorAllocateMemory)});
  } catch (const IoFailure& failure) {
    state.SetStatusFromCode(failure.code);
  } catch (...) {
    state.SetStatusFromCode(CurrentErrorCode(state));
  }
}

int GuardExport(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    try {
      RecordCaughtFailure(Driver());
    } catch (...) {
    }
    return 0;
  }
}

int RunDeviceOperation(const char* name, const FrameOptions& options,
                       const std::function<bool(CurrentDevice&)>& commands) {
  DriverState& state = Driver();
  DebugPrint(kLogLevelCalls, "=> %s", name);
  int result = 1;
  if (!state.HasCurrent()) {
    // Nothing is selected yet: there is no object to act on.
    state.SetStatusFromCode(kErrorNotFindScanner);
    result = 0;
  } else if (options.feature && !state.current_model->IsFeatureSupported(*options.feature)) {
    if (options.skip_line != nullptr) DebugPrint(kLogLevelCalls, "%s", options.skip_line);
  } else {
    CurrentDevice device{*state.current_io, *state.current_model};
    // Set only once the lock start has succeeded, so a refused start is not followed by IoLockEnd.
    bool locked = false;
    try {
      if (options.lock) {
        Check(device.io.IoLockStart());
        locked = true;
      }
      Check(commands(device));
    } catch (...) {
      RecordCaughtFailure(state);
      result = 0;
    }
    if (locked) device.io.IoLockEnd();
  }
  DebugPrint(kLogLevelCalls, "<= %s ret = %d", name, result);
  return result;
}

}  // namespace oem
