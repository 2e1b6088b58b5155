// A program started from an argument vector and waited for with a deadline.
#include "install/sysutil/run_process.h"

#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/process/process.h"

namespace sysutil {

// Starts a program with mapped host paths, waits for it and folds every outcome into one number: a
// path or start error, an unusual wait result, 259 after a time-out, or the child's own exit code.
// RunNetCommand goes through the same path with the system folder as both program location and
// working folder.
std::uint32_t RunProcess(std::string_view application, std::string_view working_folder,
                         const std::vector<std::string>& arguments, std::uint32_t timeout_ms) {
  platform::MappedPath program = platform::map_windows_path(application);
  if (!program) return program.error();
  platform::MappedPath folder = platform::map_windows_path(working_folder);
  if (!folder) return folder.error();

  const std::size_t slash = application.find_last_of('\\');
  platform::SpawnOptions options;
  options.program = program.host();
  // The first argument is the bare file name: "C:\Windows\System32\net.exe" has its last backslash
  // at index 19, so the text from 20 on, "net.exe", is used. Without a backslash the whole text is
  // taken.
  options.arguments.emplace_back(slash == std::string_view::npos ? application : application.substr(slash + 1));
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.working_directory = folder.host();
  platform::SpawnResult started = platform::Process::spawn(options);
  if (!started.process) return started.error;

  platform::Process& child = *started.process;
  const platform::WaitResult waited = child.wait(timeout_ms);
  if (waited == platform::WaitResult::Timeout) {
    // Nobody would be left to watch a child that outran its time.
    child.terminate(platform::kStillActive);
    // This second wait has no deadline, as the child has just been told to end.
    child.wait(platform::kInfinite);
    return platform::kStillActive;
  }
  if (waited != platform::WaitResult::Signaled) return static_cast<std::uint32_t>(waited);
  return child.exit_code();
}

std::uint32_t RunNetCommand(const std::vector<std::string>& arguments, std::uint32_t timeout_ms) {
  const std::string system = platform::known_folder_path(platform::KnownFolder::System);
  // With no system folder there is no path to build, so 1 is returned and nothing is started.
  if (system.empty()) return 1;
  return RunProcess(system + "\\net.exe", system, arguments, timeout_ms);
}

}  // namespace sysutil
