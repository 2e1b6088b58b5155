// The per-thread record of the call being served.
#include "platform/com/remote/call_context.h"

namespace platform {

namespace {
// Holds what CallerScope sets for the current thread and the query functions read. Scopes nest:
// each keeps the values it replaced and restores them, so they must end in reverse order on their
// own thread.
thread_local std::optional<CallerIdentity> serving;
thread_local std::shared_ptr<ClientDeparture> serving_departure;
}  // namespace

void ClientDeparture::on_departure(std::function<void()> action) {
  // The action runs with the mutex held, so replacing it waits for a running one to finish, and an
  // action that calls back into this object would deadlock.
  std::lock_guard hold(mutex_);
  action_ = std::move(action);
  if (departed_ && action_) action_();
}

void ClientDeparture::depart() {
  std::lock_guard hold(mutex_);
  if (departed_) return;
  departed_ = true;
  if (action_) action_();
}

std::shared_ptr<ClientDeparture> current_client_departure() { return serving_departure; }

std::optional<CallerIdentity> current_caller() { return serving; }

SessionId caller_session() { return serving ? serving->session : active_console_session(); }

CallerScope::CallerScope(const CallerIdentity& caller, std::shared_ptr<ClientDeparture> departure)
    : previous_(serving), previous_departure_(std::move(serving_departure)) {
  serving = caller;
  serving_departure = std::move(departure);
}

CallerScope::~CallerScope() {
  serving = previous_;
  serving_departure = std::move(previous_departure_);
}

}  // namespace platform
