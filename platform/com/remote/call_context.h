// Who is calling: the client process of the out-of-process call the current
// thread serves, as the kernel reported it for the connection (SO_PEERCRED),
// never as the client claims it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/process/process.h"
#include "platform/process/session.h"

namespace platform {

struct CallerIdentity {
  ProcessId pid = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  SessionId session = kNoSession;  // the session the client process runs in
};

// The caller of the call this thread is serving; nullopt outside such a call
// (an in-process caller).
std::optional<CallerIdentity> current_caller();

// The session the current caller runs in: the connection's peer's for an
// out-of-process call, else the active console session (a caller in the
// server's own process counts as at the console).
SessionId caller_session();

// Marks the calling thread as serving a call of `caller` for its scope.
class CallerScope {
 public:
  explicit CallerScope(const CallerIdentity& caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  std::optional<CallerIdentity> previous_;
};

}  // namespace platform
