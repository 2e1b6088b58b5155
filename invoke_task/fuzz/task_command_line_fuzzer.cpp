// The launcher's command line from outside: split, checked and measured
// without crashing, and never a task that could pass for two arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "invoke_task/device_task_start.h"
#include "invoke_task/imaging_device_lookup.h"
#include "invoke_task/task_command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string task, path;
  if (!invoke_task::SplitTaskCommandLine(line, task, path)) return 0;
  if (path.find('"') != std::string::npos) std::abort();
  if (invoke_task::IsPlainTaskName(task) &&
      (task.find(' ') != std::string::npos || task.find('"') != std::string::npos)) {
    std::abort();
  }
  std::string upper = path;
  invoke_task::ReplaceInterfaceClassGuid(upper);
  invoke_task::FitsCommandLine("C:\\Windows\\System32", task, path);
  return 0;
}
