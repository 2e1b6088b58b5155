// Child processes: started from an argument vector (never through a shell),
// held by an owning handle that waits with a time-out, reports the exit code
// and can terminate the child, as a Windows process handle does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/win_error.h"
#include "platform/process/environment.h"
#include "platform/process/image_errors.h"
#include "platform/process/session.h"
#include "platform/process/unique_fd.h"

namespace platform {

using ProcessId = std::uint32_t;
using ThreadId = std::uint32_t;

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr std::uint32_t kStillActive = 259;

// Results of waiting on a process.
enum class WaitResult : std::uint32_t { Signaled = 0, Timeout = 258, Failed = 0xFFFFFFFF };

struct SpawnOptions {
  // Host path of the program; a relative path is taken from the working
  // directory of this process. Never searched for in any PATH.
  std::filesystem::path program;
  // The child's argv; argv[0] is the program path when left empty.
  std::vector<std::string> arguments;
  // Changes on top of this process's environment (nullopt removes a name).
  std::vector<EnvironmentChange> environment;
  std::optional<std::filesystem::path> working_directory;
  // The session the child runs in; this process's own when unset.
  std::optional<SessionId> session;
  // Descriptors the child gets as stdin, stdout and stderr; inherited when unset.
  std::optional<int> stdin_fd;
  std::optional<int> stdout_fd;
  std::optional<int> stderr_fd;
  // The child leads a new session and process group (a service): signals to
  // its starter's group or terminal never reach it.
  bool new_session = false;
};

struct SpawnResult;

// Owns one child. Closing the handle leaves a running child running, as on
// Windows; the child is still reaped when it ends.
class Process {
 public:
  static SpawnResult spawn(const SpawnOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  ProcessId pid() const { return pid_; }

  // Waits up to `timeout_ms` (kInfinite: no limit; 0: just tests).
  WaitResult wait(std::uint32_t timeout_ms);

  // The exit code, or kStillActive while the child runs: the full code a
  // child passed to exit_process, else its 8-bit exit status. A child ended
  // by a signal reports the code passed to terminate(), or a Windows-style
  // code for the signal.
  std::uint32_t exit_code();

  // Ends the child at once; its exit code becomes `exit_code`. True also
  // when it had already ended.
  bool terminate(std::uint32_t exit_code);

 private:
  Process(pid_t pid, UniqueFd pidfd, UniqueFd exit_report);
  // Collects the exit status without blocking; true once the child is gone.
  bool reap();
  void release();

  pid_t pid_ = 0;
  UniqueFd pidfd_;
  UniqueFd exit_report_;  // read end of the child's full exit code
  // Guards the reaping state, shared by wait(), exit_code() and terminate().
  std::unique_ptr<std::mutex> mutex_;
  bool reaped_ = false;
  std::uint32_t exit_code_ = kStillActive;
  std::optional<std::uint32_t> terminate_code_;
};

struct SpawnResult {
  std::optional<Process> process;  // empty on failure
  Win32Error error = kErrorSuccess;
  std::string detail;  // what failed, for logs
};

// Ends this process with a full 32-bit Windows exit code (ExitProcess). A
// Linux exit status keeps only the low 8 bits, so the whole code also goes to
// the parent through the descriptor named in DUNE9X_EXIT_CODE_FD when this
// process was started by Process::spawn.
[[noreturn]] void exit_process(std::uint32_t exit_code);

// The variable naming the descriptor exit_process reports through.
inline constexpr const char* kExitCodeFdVariable = "DUNE9X_EXIT_CODE_FD";

// The Windows exit code for a child that ended by `signal_number`.
std::uint32_t exit_code_for_signal(int signal_number);

ProcessId current_process_id();
// A stable number for the calling thread, unique on the machine while it runs.
ThreadId current_thread_id();

}  // namespace platform
