// The sweep's seams on the machine: the device tree and its setup actions,
// newdev's driver update, the notifications server in the console session,
// "stisvc" and the model's HAL services stopped for a re-check.
#pragma once

#include <memory>
#include <string>

#include "monitor/monitor_program.h"

namespace monitor {

// CreateInstanceInConsoleSession: the notifications object in the session
// at the console; null (nothing to notify) when it cannot be made.
std::unique_ptr<Notifications> CreateConsoleNotifications();

std::unique_ptr<MachineSeams> MakeMachineSeams();

}  // namespace monitor
