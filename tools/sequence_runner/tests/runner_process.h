// The sequence runner started as a program, as a test plays a database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace sequence_runner::testing {

struct RunResult {
  std::uint32_t exit_code = 0xFFFFFFFF;
  std::vector<std::string> lines;  // what it printed
};

// Starts a run of `mode` of `database`, its output into `report` and its
// temporary files beside it; with `kill_at`, the runner kills itself at
// that step ("after deferred InstallDriver"); `read_only` folders (host
// paths) cannot be written by the run.
std::optional<platform::Process> start_runner(const std::filesystem::path& database, const std::string& mode,
                                              const std::filesystem::path& report, const std::string& kill_at = "",
                                              const std::vector<std::filesystem::path>& read_only = {});

// Plays `mode` of `database` to its end; `report` is where its output is kept.
RunResult play_runner(const std::filesystem::path& database, const std::string& mode,
                      const std::filesystem::path& report, const std::string& kill_at = "",
                      const std::vector<std::filesystem::path>& read_only = {});

}  // namespace sequence_runner::testing
