// Test helper: runs the helper program and collects what it prints.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/process.h"

namespace platform::testing {

inline const char* helper_path() { return DUNE9X_PROCESS_TEST_HELPER; }

// A pipe whose ends close with the object.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  // Everything written until the last writer closes.
  std::string read_all() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_end, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
};

inline SpawnOptions helper_options(std::vector<std::string> arguments) {
  SpawnOptions options;
  options.program = helper_path();
  arguments.insert(arguments.begin(), helper_path());
  options.arguments = std::move(arguments);
  return options;
}

struct ChildRun {
  std::uint32_t exit_code = kStillActive;
  std::string output;
};

// Starts the helper with `options`, reads its stdout to the end, waits for it.
inline ChildRun run_child(SpawnOptions options) {
  Pipe out;
  options.stdout_fd = out.write_end;
  SpawnResult spawned = Process::spawn(options);
  out.close_write();
  ChildRun run;
  if (!spawned.process) {
    ADD_FAILURE() << "spawn failed: " << spawned.detail;
    return run;
  }
  run.output = out.read_all();
  EXPECT_EQ(spawned.process->wait(kInfinite), WaitResult::Signaled);
  run.exit_code = spawned.process->exit_code();
  return run;
}

inline ChildRun run_helper(std::vector<std::string> arguments) { return run_child(helper_options(std::move(arguments))); }

}  // namespace platform::testing
