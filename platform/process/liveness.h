// Whether a process id names a live process, and a handle on any process
// (not only a child) that keeps watching the same process after its pid is
// reused.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/process/process.h"

namespace platform {

// Pid 0 is alive (it stands for "no particular process"); a pid that cannot
// be found is dead; an ended process that is not yet collected is dead too.
bool is_process_alive(ProcessId pid);

// A handle on a running process, taken by pid (OpenProcess). Hold it from the
// moment the pid is learned so that a later liveness check cannot be fooled
// by a new process that got the same pid.
class ProcessWatch {
 public:
  // Nullopt when no such process exists (or it has already ended).
  static std::optional<ProcessWatch> open(ProcessId pid);

  ProcessWatch(ProcessWatch&& other) noexcept;
  ProcessWatch& operator=(ProcessWatch&& other) noexcept;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;
  ~ProcessWatch();

  ProcessId pid() const { return pid_; }
  bool alive() const;
  // Waits up to `timeout_ms` for the process to end (kInfinite: no limit).
  WaitResult wait(std::uint32_t timeout_ms) const;
  // Ends the process with SIGKILL (TerminateProcess by pid).
  bool terminate() const;

 private:
  ProcessWatch(ProcessId pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

  ProcessId pid_ = 0;
  int pidfd_ = -1;
};

}  // namespace platform
