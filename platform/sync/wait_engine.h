// The one wait loop behind every wait: take the first of several objects
// that is signalled, or sleep on all their futex words (and optionally one
// more, a thread's message queue) until something changes or time runs out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/sync/object_record.h"
#include "platform/sync/wait_codes.h"

namespace platform::sync_detail {

// Something besides objects that may end a wait (new input in a message queue).
struct ExtraWake {
  const std::atomic<std::uint32_t>* word = nullptr;
  // True when it is ready now; otherwise stores the word's value to sleep on.
  std::function<bool(std::uint32_t& observed)> ready;
};

// kWaitObject0 + i, kWaitAbandoned0 + i, kWaitObject0 + records.size() for
// the extra wake, or kWaitTimedOut.
WaitCode wait_any(std::span<ObjectRecord* const> records, const ExtraWake* extra, std::uint32_t timeout_ms);

}  // namespace platform::sync_detail
