// The DUNE9XNotificationsWrapper program: a registration switch, or the
// server with the presenter its environment calls for.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace notifications {

// DUNE9X_NOTIFICATIONS_RECORD names a file: the server presents nothing and
// records what it would show there (tests). Otherwise the Qt presenter when
// a display is there, else the same recording without a file.
std::uint32_t RunNotificationsProgram(int& argc, char** argv);

}  // namespace notifications
