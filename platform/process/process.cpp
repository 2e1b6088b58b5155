// Starting, waiting for and ending child processes over posix_spawn and pidfds.
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process/pidfd.h"

namespace platform {

namespace {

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

// The child's descriptor for reporting its full exit code.
constexpr int kExitReportFd = 3;

// A close-on-exec pipe whose ends lie above the standard descriptors, so the
// child's stdio set-up cannot overwrite them. The read end does not block.
bool open_exit_report(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  for (int& fd : fds) {
    if (fd <= kExitReportFd) {
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kExitReportFd + 1);
      ::close(fd);
      fd = moved;
    }
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  if (!read_end.valid() || !write_end.valid()) return false;
  // The child writes four bytes once; it never needs to wait for room.
  return ::fcntl(write_end.get(), F_SETFL, 0) == 0;
}

// The full code the child reported before it ended, if it did and it agrees
// with the status the kernel kept.
std::optional<std::uint32_t> reported_exit_code(int read_end, int status) {
  if (read_end < 0) return std::nullopt;
  std::uint8_t bytes[4];
  ssize_t got = ::read(read_end, bytes, sizeof bytes);
  if (got != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
  std::uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  if ((code & 0xFF) != static_cast<std::uint32_t>(status)) return std::nullopt;
  return code;
}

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
  changes.emplace_back(kExitCodeFdVariable, std::to_string(kExitReportFd));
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
  UniqueFd report_read;
  UniqueFd report_write;
  if (!open_exit_report(report_read, report_write)) {
    return failure(kErrorNotEnoughMemory, std::string("cannot create the exit-code pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_adddup2(&spawn.actions, report_write.get(), kExitReportFd);
  // Beyond that, only the standard descriptors pass to the child, as with
  // handles that are not marked inheritable: an inherited lock file or
  // socket would otherwise stay held for as long as the child lives.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, kExitReportFd + 1);
  // The child starts with no blocked signals and default handlers, whatever
  // the parent (a test runner, a service host) has set for itself.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&spawn.attributes, &signals);
  sigfillset(&signals);
  sigdelset(&signals, SIGKILL);
  sigdelset(&signals, SIGSTOP);
  posix_spawnattr_setsigdefault(&spawn.attributes, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&spawn.attributes, flags);

  std::vector<char*> argv = c_vector(arguments);
  std::vector<char*> envp = c_vector(environment);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, options.program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), envp.data());
  if (rc != 0) {
    return failure(win32_error_for_errno(rc), "cannot start '" + options.program.string() + "': " + std::strerror(rc));
  }
  report_write.reset();
  // The child is ours and not yet reaped, so its pid cannot be reused here.
  UniqueFd pidfd(open_pidfd(pid));
  SpawnResult result;
  result.process.emplace(Process(pid, std::move(pidfd), std::move(report_read)));
  return result;
}

void exit_process(std::uint32_t exit_code) {
  if (const char* fd_text = std::getenv(kExitCodeFdVariable); fd_text != nullptr) {
    char* end = nullptr;
    long fd = std::strtol(fd_text, &end, 10);
    // Only a pipe can be the parent's report channel; anything else is left alone.
    struct stat info {};
    if (end != fd_text && *end == '\0' && fd >= 0 && fd <= INT_MAX && ::fstat(static_cast<int>(fd), &info) == 0 &&
        S_ISFIFO(info.st_mode)) {
      std::uint8_t bytes[4];
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(exit_code >> (8 * i));
      ssize_t written = ::write(static_cast<int>(fd), bytes, sizeof bytes);
      (void)written;
      ::close(static_cast<int>(fd));
    }
  }
  std::exit(static_cast<int>(exit_code & 0xFF));
}

Process::Process(pid_t pid, UniqueFd pidfd, UniqueFd exit_report)
    : pid_(pid), pidfd_(std::move(pidfd)), exit_report_(std::move(exit_report)), mutex_(std::make_unique<std::mutex>()) {}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::move(other.pidfd_)),
      exit_report_(std::move(other.exit_report_)),
      mutex_(std::move(other.mutex_)),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_),
      terminate_code_(other.terminate_code_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::move(other.pidfd_);
    exit_report_ = std::move(other.exit_report_);
    mutex_ = std::move(other.mutex_);
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
    terminate_code_ = other.terminate_code_;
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
    std::thread([pid, pidfd = std::make_shared<UniqueFd>(std::move(pidfd_))] {
      siginfo_t info{};
      int rc = pidfd->valid() ? waitid(P_PIDFD, static_cast<id_t>(pidfd->get()), &info, WEXITED)
                              : waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
      (void)rc;
    }).detach();
  }
  pidfd_.reset();
  exit_report_.reset();
  pid_ = 0;
}

bool Process::reap() {
  std::lock_guard lock(*mutex_);
  if (reaped_) return true;
  siginfo_t info{};
  int rc = pidfd_.valid() ? waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG)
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
    exit_code_ = reported_exit_code(exit_report_.get(), info.si_status)
                     .value_or(static_cast<std::uint32_t>(info.si_status));
  } else if (terminate_code_ && info.si_status == SIGKILL) {
    exit_code_ = *terminate_code_;
  } else {
    exit_code_ = exit_code_for_signal(info.si_status);
  }
  exit_report_.reset();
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
    if (pidfd_.valid()) {
      pollfd watch{pidfd_.get(), POLLIN, 0};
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
  int rc = pidfd_.valid() ? send_signal_to_pidfd(pidfd_.get(), SIGKILL) : ::kill(pid_, SIGKILL);
  return rc == 0 || errno == ESRCH;
}

ProcessId current_process_id() { return static_cast<ProcessId>(::getpid()); }

ThreadId current_thread_id() {
  thread_local const ThreadId id = static_cast<ThreadId>(::gettid());
  return id;
}

}  // namespace platform
