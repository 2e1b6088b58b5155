// Session ids: every process runs in one session (0 for services, the
// interactive user's session otherwise), inherited by the processes it starts.
// The machine's active console session is a machine setting.
#pragma once

#include <cstdint>

namespace platform {

class MachineDb;

using SessionId = std::uint32_t;

inline constexpr SessionId kServiceSession = 0;
inline constexpr SessionId kDefaultUserSession = 1;
inline constexpr SessionId kNoSession = 0xFFFFFFFF;

// The environment variable that carries a process's session id to its children.
inline constexpr const char* kSessionEnvironmentVariable = "DUNE9X_SESSION_ID";

// This process's session: DUNE9X_SESSION_ID, else the default user session.
SessionId current_session_id();

// The session process `pid` runs in, from the environment it was started
// with; kNoSession when that can't be read (the process is gone or not ours).
SessionId session_of_process(std::uint32_t pid);

// The session attached to the console, or kNoSession when nobody is there.
// A machine that never set it has its user at the console (session 1).
SessionId active_console_session(MachineDb& db);
// The same for the machine of DUNE9X_ROOT.
SessionId active_console_session();

// Changes the machine's active console session (kNoSession: none).
void set_active_console_session(MachineDb& db, SessionId session);
void set_active_console_session(SessionId session);

// Whether a user is logged on in the console session (it may stand at the
// logon screen with nobody in it). A machine that never set it has one.
bool console_user_logged_on(MachineDb& db);
void set_console_user_logged_on(MachineDb& db, bool logged_on);

// The console session when a user is logged on in it, else kNoSession: where
// a per-user server for "the user at the console" runs.
SessionId console_user_session(MachineDb& db);
SessionId console_user_session();

}  // namespace platform
