// A caller's own bound on the cross-process calls it makes: while a scope
// lives, every call its thread sends through a local-server connection gives
// up at the scope's deadline instead of the general call time-out, and so
// does an activation of a local server it makes. A caller
// that knows how long its peer may legitimately take (a device's time-out)
// learns sooner that the peer has stopped answering.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/com/remote/seqpacket.h"

namespace platform::remote {

class CallDeadlineScope {
 public:
  // Calls of this thread end by `bound` from each call's start.
  explicit CallDeadlineScope(std::chrono::milliseconds bound);
  ~CallDeadlineScope();
  CallDeadlineScope(const CallDeadlineScope&) = delete;
  CallDeadlineScope& operator=(const CallDeadlineScope&) = delete;

 private:
  std::optional<std::chrono::milliseconds> previous_;
};

// While a scope lives, a call of this thread whose reply has not come by
// its deadline asks `advanced` whether its peer got on with the work since
// it last asked (or since the call began); it asks every quarter bound, and
// each time the peer did, the call waits another bound from then. A peer
// that keeps working slowly is never cut off; one silent for the bound is,
// at most a quarter bound later.
class CallProgressScope {
 public:
  explicit CallProgressScope(std::function<bool()> advanced);
  ~CallProgressScope();
  CallProgressScope(const CallProgressScope&) = delete;
  CallProgressScope& operator=(const CallProgressScope&) = delete;

 private:
  std::function<bool()> advanced_;
  const std::function<bool()>* previous_;
};

// Whether the innermost progress scope's peer advanced; false outside any.
bool call_progressed();
// Whether a progress scope is open on this thread.
bool call_progress_watched();
// What a call of this thread waits from now: the innermost deadline
// scope's bound, else the general call time-out.
std::chrono::milliseconds call_bound();

// The deadline of a call this thread starts now: the innermost scope's
// bound, else the general call time-out.
Deadline call_deadline_from_now();
// The innermost scope's deadline for a call starting now; nullopt outside
// any scope.
std::optional<Deadline> scoped_call_deadline_from_now();

}  // namespace platform::remote
