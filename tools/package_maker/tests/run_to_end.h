// A program of the user's road (the installer, the front end) run to its end
// with no display, so the installation pages go to the installer's log; its
// output goes to a report file that a failure shows.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace package_maker::testing {

inline constexpr std::uint32_t kRunWaitMs = 240000;

// The exit code; 255 when the program did not start. `extra` goes on top of
// the display-less environment (a window program's offscreen platform).
inline std::uint32_t RunToEnd(const std::vector<std::string>& arguments, const std::filesystem::path& report,
                              std::uint32_t expected = 0,
                              const std::vector<platform::EnvironmentChange>& extra = {}) {
  const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::SpawnOptions options;
  options.program = arguments[0];
  options.arguments = arguments;
  options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                         {"QT_QPA_PLATFORM", std::nullopt}, {"TMPDIR", report.parent_path().string()}};
  options.environment.insert(options.environment.end(), extra.begin(), extra.end());
  options.stdout_fd = out;
  options.stderr_fd = out;
  platform::SpawnResult started = platform::Process::spawn(options);
  ::close(out);
  EXPECT_TRUE(started.process) << started.detail;
  if (!started.process) return 255;
  EXPECT_EQ(started.process->wait(kRunWaitMs), platform::WaitResult::Signaled) << arguments[0];
  const std::uint32_t code = started.process->exit_code();
  if (code != expected) {
    std::ifstream in(report);
    ADD_FAILURE() << arguments[0] << " ended " << code << ":\n" << std::string(std::istreambuf_iterator<char>(in), {});
  }
  return code;
}

}  // namespace package_maker::testing
