// MSIStopRequest: asks the program of the installation that created the
// event "Global\MSIStopRequest" to finish, and waits a while for it to let
// go of the event.
#pragma once

#include <cstdint>

namespace driver_actions {

inline constexpr const char* kStopRequestEvent = "Global\\MSIStopRequest";

struct StopRequestTiming {
  std::uint32_t settleMs = 5000;  // after setting the event
  std::uint32_t pollMs = 1000;    // between looks for the event
  int polls = 10;
};

// Always 0.
std::uint32_t MSIStopRequestAction(const StopRequestTiming& timing = {});

}  // namespace driver_actions
