// The device host process a machine root's bridge calls reach.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace emulator::testing {

// The pid of the host listening in `run_dir` (from the peer credentials of a
// connection to its socket), 0 when none answers.
pid_t host_pid(const std::filesystem::path& run_dir);

// Stops a process (SIGSTOP) and returns once every thread of it is stopped:
// the signal takes effect asynchronously. Continues it (SIGCONT) when it
// goes out of scope, whatever the test's outcome.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid);
  ~StoppedProcess() { resume(); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  void resume();

 private:
  pid_t pid_;
};

}  // namespace emulator::testing
