// Waits that keep the calling thread's messages flowing, so a thread that
// serves others through its queue never stalls them while it waits.
#pragma once

#include <cstdint>

#include "platform/sync/kernel_objects.h"
#include "platform/sync/wait_codes.h"

namespace common {

// Waits for the handle or the time-out (kWaitForever allowed); queued
// messages are taken and dispatched meanwhile. kWaitObject0, kWaitTimedOut,
// kWaitAbandoned0 or kWaitFailed.
platform::WaitCode WaitWithMessagePump(const platform::WaitHandle& handle, std::uint32_t timeoutMs);

// The same for `count` handles: kWaitObject0 + the index of the one signalled.
platform::WaitCode WaitMultipleWithMessagePump(std::uint32_t count, const platform::WaitHandle* const* handles,
                                               std::uint32_t timeoutMs);

}  // namespace common
