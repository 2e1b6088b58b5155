// DUNE9XMonitor: the device monitor service.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "monitor/machine_seams.h"
#include "monitor/monitor_program.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"
#include "platform/process/process.h"

namespace {

// The program's Windows path, as its registration names it.
std::string OwnProgramPath() {
  std::error_code error;
  const std::filesystem::path host = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::optional<std::string> windows = platform::host_to_windows_path(host, platform::MachineRoot::current());
  return windows ? *windows : host.string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    // A machine that is not there (never set up, or removed) is said, not run.
    platform::MachineRoot::current().prepare();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "DUNE9XMonitor: %s\n", error.what());
    return 1;
  }
  platform::exit_process(monitor::RunMonitorProgram(OwnProgramPath(), arguments, monitor::MakeMachineSeams));
}
