// Who is calling: the client process of the out-of-process call the current
// thread serves, as the kernel reported it for the connection (SO_PEERCRED),
// never as the client claims it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// The end of one client's connection, as the listener thread sees it close:
// an object can act on its client's going at once, before its final release
// queues behind the other clients' calls on the loop thread.
class ClientDeparture {
 public:
  // `action` runs on the listener thread once the client went (at once when
  // it went already); it replaces any earlier one, an empty one clears it.
  // It must be quick and must not call into the server.
  void on_departure(std::function<void()> action);
  // The listener thread: the client went.
  void depart();

 private:
  std::mutex mutex_;
  bool departed_ = false;
  std::function<void()> action_;
};

// The departure of the client whose call this thread serves; null outside
// an out-of-process call.
std::shared_ptr<ClientDeparture> current_client_departure();

// Marks the calling thread as serving a call of `caller` for its scope.
class CallerScope {
 public:
  explicit CallerScope(const CallerIdentity& caller, std::shared_ptr<ClientDeparture> departure = nullptr);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  std::optional<CallerIdentity> previous_;
  std::shared_ptr<ClientDeparture> previous_departure_;
};

}  // namespace platform
