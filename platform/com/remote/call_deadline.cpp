// The per-thread bound of cross-process calls.
#include "platform/com/remote/call_deadline.h"

#include "platform/com/remote/call_channel.h"

namespace platform::remote {

namespace {

// Holds the calling thread's bound and progress check, which CallChannel reads while it waits.
// Each scope restores what it replaced, so scopes must end in reverse order on the thread that
// opened them.
thread_local std::optional<std::chrono::milliseconds> t_bound;
thread_local const std::function<bool()>* t_progress = nullptr;

}  // namespace

CallDeadlineScope::CallDeadlineScope(std::chrono::milliseconds bound) : previous_(t_bound) { t_bound = bound; }

CallDeadlineScope::~CallDeadlineScope() { t_bound = previous_; }

std::optional<Deadline> scoped_call_deadline_from_now() {
  if (!t_bound) return std::nullopt;
  return Clock::now() + *t_bound;
}

CallProgressScope::CallProgressScope(std::function<bool()> advanced)
    : advanced_(std::move(advanced)), previous_(t_progress) {
  // Points into this scope's own member, so the destructor has to put the previous pointer back
  // before advanced_ goes.
  t_progress = &advanced_;
}

CallProgressScope::~CallProgressScope() { t_progress = previous_; }

// An inner scope with an empty function hides the outer one, so the call counts as unwatched.
bool call_progress_watched() { return t_progress != nullptr && *t_progress; }

bool call_progressed() { return t_progress != nullptr && *t_progress && (*t_progress)(); }

std::chrono::milliseconds call_bound() {
  return t_bound ? *t_bound : std::chrono::milliseconds(call_timeout_ms());
}

Deadline call_deadline_from_now() { return Clock::now() + call_bound(); }

}  // namespace platform::remote
