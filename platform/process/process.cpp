// Starting, waiting for and ending child processes over posix_spawn and pidfds.
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/process/pidfd.h"

namespace platform {

namespace {

constexpr Win32Error kErrorBadExeFormat = 193;
constexpr Win32Error kErrorDirectory = 267;

Win32Error win32_error_for_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ENOEXEC:
    case ELIBBAD: return kErrorBadExeFormat;
    case ENOMEM:
    case EAGAIN: return kErrorNotEnoughMemory;
    default: return kErrorInvalidParameter;
  }
}

SpawnResult failure(Win32Error error, std::string detail) {
  SpawnResult result;
  result.error = error;
  result.detail = std::move(detail);
  return result;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnAttributes {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnAttributes() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Pointers to NUL-terminated strings, ending with nullptr, as exec wants them.
std::vector<char*> c_vector(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

std::uint32_t exit_code_for_signal(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
    case SIGBUS: return 0xC0000005;  // access violation
    case SIGILL: return 0xC000001D;  // illegal instruction
    case SIGFPE: return 0xC0000094;  // integer divide by zero
    case SIGABRT: return 3;          // what abort() leaves on Windows
    case SIGINT: return 0xC000013A;  // ended by Ctrl+C
    default: return 1;
  }
}

SpawnResult Process::spawn(const SpawnOptions& options) {
  if (options.program.empty()) return failure(kErrorInvalidParameter, "no program given");
  if (options.session == kNoSession) return failure(kErrorInvalidParameter, "a process cannot run in no session");

  std::vector<std::string> arguments = options.arguments;
  if (arguments.empty()) arguments.push_back(options.program.string());
  for (const std::string& argument : arguments) {
    if (has_nul(argument)) return failure(kErrorInvalidParameter, "an argument holds a NUL character");
  }
  std::vector<EnvironmentChange> changes = options.environment;
  for (const EnvironmentChange& change : changes) {
    const std::string& name = change.first;
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || (change.second && has_nul(*change.second))) {
      return failure(kErrorInvalidParameter, "bad environment entry '" + name + "'");
    }
  }
  SessionId session = options.session.value_or(current_session_id());
  changes.emplace_back(kSessionEnvironmentVariable, std::to_string(session));
  std::vector<std::string> environment = environment_block(changes);

  SpawnAttributes spawn;
  if (options.working_directory) {
    std::error_code error;
    if (!std::filesystem::is_directory(*options.working_directory, error)) {
      return failure(kErrorDirectory, "working directory '" + options.working_directory->string() + "' does not exist");
    }
    posix_spawn_file_actions_addchdir_np(&spawn.actions, options.working_directory->c_str());
  }
  const std::optional<int> stdio[] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
  for (int target = 0; target < 3; ++target) {
    if (stdio[target]) posix_spawn_file_actions_adddup2(&spawn.actions, *stdio[target], target);
  }
  // Only the standard descriptors pass to the child, as with handles that are
  // not marked inheritable: an inherited lock file or socket would otherwise
  // stay held for as long as the child lives.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  // The child starts with no blocked signals and default handlers, whatever
  // the parent (a test runner, a service host) has set for itself.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&spawn.attributes, &signals);
  sigfillset(&signals);
  sigdelset(&signals, SIGKILL);
  sigdelset(&signals, SIGSTOP);
  posix_spawnattr_setsigdefault(&spawn.attributes, &signals);
  posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = c_vector(arguments);
  std::vector<char*> envp = c_vector(environment);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, options.program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), envp.data());
  if (rc != 0) {
    return failure(win32_error_for_errno(rc), "cannot start '" + options.program.string() + "': " + std::strerror(rc));
  }
  // The child is ours and not yet reaped, so its pid cannot be reused here.
  int pidfd = open_pidfd(pid);
  SpawnResult result;
  result.process.emplace(Process(pid, pidfd));
  return result;
}

Process::Process(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd), mutex_(std::make_unique<std::mutex>()) {}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      pidfd_(other.pidfd_),
      mutex_(std::move(other.mutex_)),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_),
      terminate_code_(other.terminate_code_) {
  other.pid_ = 0;
  other.pidfd_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    mutex_ = std::move(other.mutex_);
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
    terminate_code_ = other.terminate_code_;
    other.pid_ = 0;
    other.pidfd_ = -1;
  }
  return *this;
}

Process::~Process() { release(); }

void Process::release() {
  if (pid_ <= 0) return;
  if (!reap()) {
    // Still running: someone must collect it when it ends, or it would stay
    // a zombie for the life of this process.
    pid_t pid = pid_;
    int pidfd = pidfd_;
    pidfd_ = -1;
    std::thread([pid, pidfd] {
      siginfo_t info{};
      int rc = pidfd >= 0 ? waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED)
                          : waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
      (void)rc;
      if (pidfd >= 0) ::close(pidfd);
    }).detach();
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = 0;
  pidfd_ = -1;
}

bool Process::reap() {
  std::lock_guard lock(*mutex_);
  if (reaped_) return true;
  siginfo_t info{};
  int rc = pidfd_ >= 0 ? waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG)
                       : waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
  if (rc != 0) {
    if (errno == EINTR) return false;
    // Collected elsewhere (ECHILD): gone, its code is lost.
    reaped_ = true;
    exit_code_ = 1;
    return true;
  }
  if (info.si_pid == 0) return false;
  reaped_ = true;
  if (info.si_code == CLD_EXITED) {
    exit_code_ = static_cast<std::uint32_t>(info.si_status);
  } else if (terminate_code_ && info.si_status == SIGKILL) {
    exit_code_ = *terminate_code_;
  } else {
    exit_code_ = exit_code_for_signal(info.si_status);
  }
  return true;
}

WaitResult Process::wait(std::uint32_t timeout_ms) {
  if (pid_ <= 0) return WaitResult::Failed;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (reap()) return WaitResult::Signaled;
    int slice = -1;
    if (timeout_ms != kInfinite) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WaitResult::Timeout;
      slice = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    if (pidfd_ >= 0) {
      pollfd watch{pidfd_, POLLIN, 0};
      if (::poll(&watch, 1, slice) < 0 && errno != EINTR) return WaitResult::Failed;
    } else {
      // Without pidfds, check back briefly until the child has ended.
      std::this_thread::sleep_for(std::chrono::milliseconds(slice < 0 ? 5 : std::min(slice, 5)));
    }
  }
}

std::uint32_t Process::exit_code() {
  if (pid_ <= 0) return kStillActive;
  reap();
  std::lock_guard lock(*mutex_);
  return exit_code_;
}

bool Process::terminate(std::uint32_t exit_code) {
  if (pid_ <= 0) return false;
  std::lock_guard lock(*mutex_);
  if (reaped_) return true;
  terminate_code_ = exit_code;
  int rc = pidfd_ >= 0 ? send_signal_to_pidfd(pidfd_, SIGKILL) : ::kill(pid_, SIGKILL);
  return rc == 0 || errno == ESRCH;
}

ProcessId current_process_id() { return static_cast<ProcessId>(::getpid()); }

ThreadId current_thread_id() {
  thread_local const ThreadId id = static_cast<ThreadId>(::gettid());
  return id;
}

}  // namespace platform
