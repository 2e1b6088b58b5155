// The per-thread record of the call being served.
#include "platform/com/remote/call_context.h"

namespace platform {

namespace {
thread_local std::optional<CallerIdentity> serving;
}

std::optional<CallerIdentity> current_caller() { return serving; }

SessionId caller_session() { return serving ? serving->session : active_console_session(); }

CallerScope::CallerScope(const CallerIdentity& caller) : previous_(serving) { serving = caller; }

CallerScope::~CallerScope() { serving = previous_; }

}  // namespace platform
