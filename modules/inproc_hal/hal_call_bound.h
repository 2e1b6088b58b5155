// How long a call to the scanner's HAL process may go unanswered before the
// module tells its caller that the scanner is not answering: the scanner's
// own device time-out of an image exchange (30 s), the longest a working
// scanner leaves one exchange waiting, where COM-lite's general call
// time-out would hold the caller for minutes. A Read counts it from the
// last data that arrived (a slow scan runs on). DUNE9X_HAL_CALL_TIMEOUT_MS
// sets another bound (tests run it short).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/com/remote/call_deadline.h"

namespace inproc_hal {

inline constexpr std::chrono::milliseconds kDeviceTimeOut{30000};

std::chrono::milliseconds HalCallBound();

// Bounds this thread's HAL calls for its scope; a lock's own wait
// (`extra`, the lock time-out the HAL waits) comes on top.
class HalCallDeadline {
 public:
  explicit HalCallDeadline(std::chrono::milliseconds extra = std::chrono::milliseconds(0))
      : scope_(HalCallBound() + extra) {}

 private:
  platform::remote::CallDeadlineScope scope_;
};

}  // namespace inproc_hal
