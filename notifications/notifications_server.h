// Running the notifications server: its class served to the clients of this
// session, the tray thread presenting, and the process's end: 16 ticks after
// a final state, or the idle time after the last client left, whichever
// comes first; then the icon goes, the class object is revoked, and the
// process pauses before it exits.
#pragma once

#include <cstdint>

#include "notifications/presenter.h"

namespace notifications {

struct ServerTimings {
  std::uint32_t idle_ms = 5000;  // after the last release
  std::uint32_t tick_ms = 1000;  // the tray's timer
  std::uint32_t pause_ms = 1000;  // before the exit
  std::uint32_t tray_end_ms = 5000;  // the wait for the tray to end
};

// The timings, each shortened by DUNE9X_NOTIFICATIONS_IDLE_MS, _TICK_MS or
// _PAUSE_MS when set (tests).
ServerTimings timings_from_environment();

// Runs the tray loop on the calling thread and the class's server on a
// thread of its own; returns the exit code (0, or the HRESULT of a server
// that could not start).
std::uint32_t RunNotificationsServer(NotificationPresenter& presenter, const ServerTimings& timings);

}  // namespace notifications
