// The sweep's seams on the machine: the device tree and its setup actions,
// newdev's driver update, the notifications server in the console session,
// "stisvc" and the model's HAL services stopped for a re-check.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "monitor/monitor_program.h"

namespace monitor {

// A test seam: a monitor started with DUNE9X_MONITOR_PAUSE_AT naming a step
// (MonitorSeams::step_reached) sets this named event there and waits (60 s
// at most), so the test can end it at that very step.
inline constexpr const char* kPauseAtVariable = "DUNE9X_MONITOR_PAUSE_AT";
inline constexpr std::string_view kMonitorPausedEvent = "Global\\DUNE9X_MonitorPaused";

// CreateInstanceInConsoleSession: the notifications object in the session
// at the console; null (nothing to notify) when it cannot be made.
std::unique_ptr<Notifications> CreateConsoleNotifications();

std::unique_ptr<MachineSeams> MakeMachineSeams();

}  // namespace monitor
