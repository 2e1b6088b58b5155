// Spawning a machine program and reading its exit code for a test.
#include "platform/testing/run_program.h"

#include <gtest/gtest.h>

#include "platform/files/path_mapping.h"
#include "platform/process/process.h"

namespace platform::testing {

std::uint32_t run_program(std::string_view windows_path, const std::vector<std::string>& arguments,
                          std::uint32_t timeout_ms) {
  SpawnOptions options;
  options.program = map_windows_path(windows_path).value();
  options.arguments.emplace_back(windows_path);
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  SpawnResult started = Process::spawn(options);
  EXPECT_TRUE(started.process) << started.detail;
  if (!started.process) return kProgramDidNotStart;
  EXPECT_EQ(started.process->wait(timeout_ms), WaitResult::Signaled) << windows_path;
  return started.process->exit_code();
}

}  // namespace platform::testing
