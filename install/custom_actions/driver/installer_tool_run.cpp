// The installer tool as a child process.
#include "install/custom_actions/driver/installer_tool_run.h"

#include <filesystem>

#include "install/sysutil/os_version_tests.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/path_mapping.h"
#include "platform/process/process.h"

namespace driver_actions {

// Picks the tool's file name by the bitness of Windows and runs that tool from the given folder as
// a child process. The paths are mapped to host paths first, then the child is spawned and waited
// for. Mapping errors, spawn errors, the timeout value and the tool's exit code all come back
// through the same return value, so only the log tells them apart.
std::string InstallerToolName() { return sysutil::Is64BitWindows() ? "MRVDrvInstallX.exe" : "MRVDrvInstall.exe"; }

std::uint32_t RunInstallerTool(std::string_view logVerb, const std::string& folder, std::string_view toolSwitch,
                               const std::string& infPath, std::uint32_t waitMs) {
  const std::string verb(logVerb);
  const std::string tool = folder + "\\" + InstallerToolName();
  // A string_view need not end in a null character, so the switch is logged with its length
  // through %.*s.
  sysutil::WriteTraceLog("%s CreateProcess: \"%s\" %.*s \"%s\"", verb.c_str(), tool.c_str(),
                         static_cast<int>(toolSwitch.size()), toolSwitch.data(), infPath.c_str());
  const platform::MappedPath program = platform::map_windows_path(tool);
  const platform::MappedPath workFolder = platform::map_windows_path(folder);
  if (!program || !workFolder) {
    // When neither path can be mapped, the program's error is the one reported.
    const std::uint32_t error = !program ? program.error() : workFolder.error();
    sysutil::WriteTraceLog("%s CreateProcess failed nRet: %08X", verb.c_str(), error);
    return error;
  }
  // Written out of the installer's database as data: it runs as a program.
  std::error_code ignored;
  // Taking an error code keeps a failed permission change from throwing; the spawn below then
  // decides whether the tool starts.
  std::filesystem::permissions(program.host(), std::filesystem::perms::owner_exec, std::filesystem::perm_options::add,
                               ignored);
  platform::SpawnOptions options;
  options.program = program.host();
  options.arguments = {InstallerToolName(), std::string(toolSwitch), infPath};
  options.working_directory = workFolder.host();
  platform::SpawnResult started = platform::Process::spawn(options);
  if (!started.process) {
    sysutil::WriteTraceLog("%s CreateProcess failed nRet: %08X", verb.c_str(), started.error);
    return started.error;
  }
  platform::Process& child = *started.process;
  if (child.wait(waitMs) == platform::WaitResult::Timeout) {
    sysutil::WriteTraceLog("%s: the tool did not end within %u ms and was stopped", verb.c_str(), waitMs);
    child.terminate(platform::kStillActive);
    // The second wait has no limit, so the caller goes on only after the child has ended.
    child.wait(platform::kInfinite);
    return platform::kStillActive;
  }
  const std::uint32_t exitCode = child.exit_code();
  sysutil::WriteTraceLog("%s dwExitCode: %08X", verb.c_str(), exitCode);
  return exitCode;
}

}  // namespace driver_actions
