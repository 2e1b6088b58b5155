// The per-thread bound of cross-process calls.
#include "platform/com/remote/call_deadline.h"

#include "platform/com/remote/call_channel.h"

namespace platform::remote {

namespace {

thread_local std::optional<std::chrono::milliseconds> t_bound;

}  // namespace

CallDeadlineScope::CallDeadlineScope(std::chrono::milliseconds bound) : previous_(t_bound) { t_bound = bound; }

CallDeadlineScope::~CallDeadlineScope() { t_bound = previous_; }

std::optional<Deadline> scoped_call_deadline_from_now() {
  if (!t_bound) return std::nullopt;
  return Clock::now() + *t_bound;
}

Deadline call_deadline_from_now() {
  const std::chrono::milliseconds bound = t_bound ? *t_bound : std::chrono::milliseconds(call_timeout_ms());
  return Clock::now() + bound;
}

}  // namespace platform::remote
