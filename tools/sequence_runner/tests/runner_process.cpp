// Running the sequence runner and reading what it printed.
#include "tools/sequence_runner/tests/runner_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/read_only_folders.h"

namespace sequence_runner::testing {

// Starts the runner with its output going to a report file, and for a full play waits for the end
// and reads that file back. play_runner builds on start_runner; a test that has to act during a
// run calls start_runner itself. A failed start is recorded as a test failure and gives an empty
// optional, which callers must check.
std::optional<platform::Process> start_runner(const std::filesystem::path& database, const std::string& mode,
                                              const std::filesystem::path& report, const std::string& kill_at,
                                              const std::vector<std::filesystem::path>& read_only) {
  const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::SpawnOptions options;
  options.arguments = {SEQUENCE_RUNNER_PROGRAM, database.string(), mode};
  if (!read_only.empty()) options.arguments = platform::testing::with_read_only_folders(read_only, options.arguments);
  // Taken after the wrapping, which may put another program first.
  options.program = options.arguments[0];
  options.environment = {{"TMPDIR", report.parent_path().string()}};
  if (!kill_at.empty()) options.environment.push_back({"DUNE9X_RUNNER_KILL_AT", kill_at});
  options.stdout_fd = out;
  platform::SpawnResult started = platform::Process::spawn(options);
  ::close(out);
  EXPECT_TRUE(started.process) << started.detail;
  return std::move(started.process);
}

RunResult play_runner(const std::filesystem::path& database, const std::string& mode,
                      const std::filesystem::path& report, const std::string& kill_at,
                      const std::vector<std::filesystem::path>& read_only) {
  RunResult run;
  std::optional<platform::Process> runner = start_runner(database, mode, report, kill_at, read_only);
  // The result keeps its default exit code 0xFFFFFFFF and no lines.
  if (!runner) return run;
  EXPECT_EQ(runner->wait(240000), platform::WaitResult::Signaled);
  run.exit_code = runner->exit_code();
  // Read only after the wait, when the output is complete.
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

}  // namespace sequence_runner::testing
