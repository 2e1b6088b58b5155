// The sequence runner started as a program, as a test plays a database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sequence_runner::testing {

struct RunResult {
  std::uint32_t exit_code = 0xFFFFFFFF;
  std::vector<std::string> lines;  // what it printed
};

// Plays `mode` of `database`; `report` is where its output is kept.
RunResult play_runner(const std::filesystem::path& database, const std::string& mode,
                      const std::filesystem::path& report);

}  // namespace sequence_runner::testing
