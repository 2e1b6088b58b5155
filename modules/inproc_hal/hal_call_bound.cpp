// The bound of a HAL call.
#include "modules/inproc_hal/hal_call_bound.h"

#include "platform/com/remote/call_channel.h"

namespace inproc_hal {

std::chrono::milliseconds HalCallBound() {
  return std::chrono::milliseconds(platform::remote::timeout_from_environment(
      "DUNE9X_HAL_CALL_TIMEOUT_MS", static_cast<std::uint32_t>(kDeviceTimeOut.count())));
}

}  // namespace inproc_hal
