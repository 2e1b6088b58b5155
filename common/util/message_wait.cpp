// Waits that keep the calling thread's messages flowing.
#include "common/util/message_wait.h"

#include <span>

#include "platform/sync/message_queue.h"

namespace common {

// Both waits hand over to the platform's message-pumping waits and return their wait codes
// unchanged; the multiple form first wraps its pointer and count in a span.
platform::WaitCode WaitWithMessagePump(const platform::WaitHandle& handle, std::uint32_t timeoutMs) {
  return platform::wait_with_message_pump(handle, timeoutMs);
}

platform::WaitCode WaitMultipleWithMessagePump(std::uint32_t count, const platform::WaitHandle* const* handles,
                                               std::uint32_t timeoutMs) {
  // An empty or null list is answered here, before a span is built.
  if (count == 0 || !handles) return platform::kWaitFailed;
  return platform::wait_multiple_with_message_pump(std::span<const platform::WaitHandle* const>(handles, count),
                                                   timeoutMs);
}

}  // namespace common
