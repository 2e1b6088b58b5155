// Test helpers: install the emitter stand-in and a diagnostics configuration
// into a test's machine root, and read the log lines back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/diagnostics/diag_config_file.h"
#include "platform/machine/machine_root.h"

namespace framework::diagnostics::testing {

// The emitter library as built.
std::filesystem::path BuiltEmitterFile();

// Copies the emitter into the root (diagnostics/emitter/) and returns a
// configuration naming it, root-relative, ready for levels to be added.
DiagConfig InstallEmitter(const platform::MachineRoot& root);

// Writes the configuration into the root (atomically).
void SaveConfig(const platform::MachineRoot& root, const DiagConfig& config);

struct LogLine {
  std::string timestamp;
  std::uint32_t level = 0;
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
  std::string source;
  std::string message;
};

// The lines of one application's log file, fields unescaped; a line that is not whole (wrong
// field count or no final newline) becomes a LogLine with source "<broken>".
std::vector<LogLine> ReadLog(const platform::MachineRoot& root, const std::string& company,
                             const std::string& application);

}  // namespace framework::diagnostics::testing
