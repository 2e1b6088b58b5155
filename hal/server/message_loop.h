// RunMessageLoop: the HAL process's loop, in both modes. It serves the
// calls of every client one at a time on its own thread (the local server
// hands them over as messages), ends on WM_QUIT or the stop event, and
// every time it has waited the tick (2000 ms) with nothing to do it reaps
// the objects of clients that have ended. Thread messages the server does
// not take go to a hook (the HAL's notices), also those still queued when
// the stop event ends the loop.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/com/remote/local_server.h"
#include "platform/sync/kernel_objects.h"

namespace hal {

inline constexpr std::uint32_t kMessageLoopTickMs = 2000;

struct MessageLoopHooks {
  // Each turn of the loop (re-reads FriendlyName while it is empty).
  std::function<void()> each_turn;
  // On each tick without input.
  std::function<void()> reap;
  // A thread message the server did not take; true when it was handled.
  std::function<bool(const platform::Message&)> thread_message;
};

// Returns WM_QUIT's exit code, or 0 when the stop event ended the loop.
std::uint32_t RunMessageLoop(platform::remote::LocalServer* server, const platform::Event& stop_event,
                             const MessageLoopHooks& hooks, std::uint32_t tick_ms = kMessageLoopTickMs);

}  // namespace hal
