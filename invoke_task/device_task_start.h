// Starting Windows' device task for an imaging device: rundll32 from the
// system folder with fdprint's InvokeTask, the task name and the device's
// instance id, in the system folder, without waiting for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine_root.h"

namespace invoke_task {

// The command line a Windows launcher builds in its buffer of 260 wide
// characters.
inline constexpr std::size_t kCommandLineUnits = 260;

// The arguments rundll32 gets: its path, "fdprint,InvokeTask", the task, the id.
std::vector<std::string> DeviceTaskArguments(std::string_view system_folder, std::string_view task,
                                             std::string_view instance_id);

// Whether the command line those arguments make ("<system>\rundll32.exe
// fdprint,InvokeTask <task> "<id>"") fits its buffer with its zero.
bool FitsCommandLine(std::string_view system_folder, std::string_view task, std::string_view instance_id);

// True when rundll32 was started. A task that is not a plain name or a line
// that would not fit starts nothing. The arguments go to the process as
// they are, never through a command line that could split them again.
bool StartDeviceTask(const platform::MachineRoot& root, std::string_view task, std::string_view instance_id);

}  // namespace invoke_task
