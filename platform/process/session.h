// Session ids: every process runs in one session (0 for services, the
// interactive user's session otherwise), inherited by the processes it starts.
#pragma once

#include <cstdint>

namespace platform {

using SessionId = std::uint32_t;

inline constexpr SessionId kServiceSession = 0;
inline constexpr SessionId kDefaultUserSession = 1;
inline constexpr SessionId kNoSession = 0xFFFFFFFF;

// The environment variable that carries a process's session id to its children.
inline constexpr const char* kSessionEnvironmentVariable = "DUNE9X_SESSION_ID";

// This process's session: DUNE9X_SESSION_ID, else the default user session.
SessionId current_session_id();

}  // namespace platform
