// MRVInstallDriverX / MRVInstallDriver: installs or removes one model's
// driver package and the files it brings.
//
//   MRVInstallDriverX [-i|-I|-u|-U] <full path to the model's INF>
//
// Progress goes to "C:\Log\DifXActions.log"; nothing is printed. The exit
// code is 0, 1 (a restart is needed) or a failure (exit_codes.h).
#include <string>
#include <vector>

#include "install/sysutil/trace_log.h"
#include "install/tool/installer_tool.h"
#include "install/tool/system_steps.h"
#include "install/tool/tool_folder.h"
#include "platform/base/bitness.h"
#include "platform/installer/installation_processes.h"
#include "platform/process/process.h"

namespace sysutil {
const char kTraceLogFileName[] = "DifXActions.log";
}  // namespace sysutil

int main(int argc, char** argv) {
#ifdef INSTALLER_TOOL_X86
  platform::set_process_bitness(platform::Bitness::X86);
#endif
  // The tool is part of the installation that runs it, for as long as it runs.
  const platform::UniqueFd installation = platform::hold_installation_share();
  int code = -5;
  try {
    const std::vector<std::string> arguments(argv, argv + argc);
    const std::unique_ptr<installer::InstallerSteps> steps = installer::MakeSystemSteps();
    code = installer::RunInstallerTool(arguments, *steps, {installer::ToolFolder()});
  } catch (...) {
    // Nothing may leave the program unreported: the caller reads the code.
  }
  platform::exit_process(static_cast<std::uint32_t>(code));
}
