// DUNE9XInvokeTask: starts Windows' device task for the scanner whose
// interface path Device Stage passes. It waits for nothing, shows and logs
// nothing, and always exits with 0.
#include <string>
#include <vector>

#include "invoke_task/device_task_start.h"
#include "invoke_task/imaging_device_lookup.h"
#include "invoke_task/task_command_line.h"
#include "platform/machine/machine_root.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string task, path;
    if (invoke_task::SplitTaskCommandLine(invoke_task::JoinArguments(arguments), task, path)) {
      const platform::MachineRoot root = platform::MachineRoot::current();
      if (std::optional<std::string> id = invoke_task::FindImagingDeviceInstanceId(root, path)) {
        invoke_task::StartDeviceTask(root, task, *id);
      }
    }
  } catch (...) {
    // Every failure ends the program quietly.
  }
  return 0;
}
