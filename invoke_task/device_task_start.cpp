// Starting rundll32 for a device task.
#include "invoke_task/device_task_start.h"

#include <fcntl.h>

#include "invoke_task/task_command_line.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/process/process.h"
#include "platform/registry/registry_path.h"

namespace invoke_task {

namespace {

using namespace platform;

// Builds the rundll32 call for a device task and starts it. StartDeviceTask first refuses a task
// name that isn't plain, then finds the system folder, measures the line with FitsCommandLine and
// only then spawns the program with the separate arguments from DeviceTaskArguments. The joined
// line serves for measuring alone.
constexpr std::string_view kEntry = "fdprint,InvokeTask";

}  // namespace

std::vector<std::string> DeviceTaskArguments(std::string_view system_folder, std::string_view task,
                                             std::string_view instance_id) {
  return {std::string(system_folder) + "\\rundll32.exe", std::string(kEntry), std::string(task),
          std::string(instance_id)};
}

bool FitsCommandLine(std::string_view system_folder, std::string_view task, std::string_view instance_id) {
  const std::string line = std::string(system_folder) + "\\rundll32.exe " + std::string(kEntry) + " " +
                           std::string(task) + " \"" + std::string(instance_id) + "\"";
  // Strictly less leaves room for the zero. With C:\Windows\System32 and the task "Print" the
  // fixed part takes 60 units, so an id of 199 units fits and one of 200 doesn't.
  return utf16_units(line) < kCommandLineUnits;
}

bool StartDeviceTask(const MachineRoot& root, std::string_view task, std::string_view instance_id) {
  if (!IsPlainTaskName(task)) return false;
  std::optional<std::string> system_folder = known_folder_path_from_csidl(kCsidlSystem);
  if (!system_folder || system_folder->empty()) return false;
  if (!FitsCommandLine(*system_folder, task, instance_id)) return false;
  std::vector<std::string> arguments = DeviceTaskArguments(*system_folder, task, instance_id);
  // Only the program file goes through the redirection; the first argument and the working folder
  // keep the plain system path. This has to read arguments[0] before the vector is moved away
  // below.
  MappedPath program = map_windows_path(wow64_redirect(arguments[0]), root);
  MappedPath folder = map_windows_path(*system_folder, root);
  if (!program || !folder) return false;

  SpawnOptions options;
  options.program = program.host();
  options.arguments = std::move(arguments);
  options.working_directory = folder.host();
  // No window: the task gets no console of the launcher's.
  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_device.valid()) options.stdin_fd = options.stdout_fd = options.stderr_fd = null_device.get();
  SpawnResult started = Process::spawn(options);
  // Not waited for: the handle goes, the task runs on.
  return started.process.has_value();
}

}  // namespace invoke_task
