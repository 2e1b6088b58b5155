// Where the diagnostics configuration server and its emitter keep their files
// inside a machine root.
#pragma once

#include <filesystem>

#include "platform/machine/machine_root.h"

namespace framework::diagnostics {

// The server's folder: its configuration file and the log tree live here.
inline std::filesystem::path DiagDirectory(const platform::MachineRoot& root) {
  return root.directory() / "diagnostics";
}

// The configuration file the server reads and watches.
inline std::filesystem::path DiagConfigPath(const platform::MachineRoot& root) {
  return DiagDirectory(root) / "diagnostics.ini";
}

// One log file per company and application: logs/<company>/<application>.log.
inline std::filesystem::path DiagLogPath(const platform::MachineRoot& root, const std::string& company,
                                         const std::string& application) {
  return DiagDirectory(root) / "logs" / company / (application + ".log");
}

}  // namespace framework::diagnostics
