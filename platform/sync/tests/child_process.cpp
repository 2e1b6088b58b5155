// Forked test children and note pipes.
#include "platform/sync/tests/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace platform::testing {

// Starts processes for tests and lets them signal each other through a pipe. A NotePipe has to
// exist before the ChildProcess that uses it, because the fork is what hands both ends to the
// child. StoppedLockHolder combines the two: its child locks, sends a note and stops, while the
// constructor waits for that note or for the pipe's end.
NotePipe::NotePipe() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

NotePipe::~NotePipe() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void NotePipe::send(char note) const {
  while (::write(write_fd_, &note, 1) != 1 && errno == EINTR) {
  }
}

char NotePipe::receive() const {
  char note = 0;
  for (;;) {
    ssize_t n = ::read(read_fd_, &note, 1);
    if (n == 1) return note;
    if (n == 0) return '\0';
    if (errno != EINTR) return '\0';
  }
}

void NotePipe::close_writer() {
  if (write_fd_ >= 0) ::close(write_fd_);
  write_fd_ = -1;
}

ChildProcess::ChildProcess(const std::function<int()>& body) {
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Stays the exit code when `body` throws.
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    // Collects the killed child so that no zombie is left.
    wait();
  }
}

int ChildProcess::wait() {
  // The status is kept, so a second call gives the same answer without waiting on a pid that may
  // be reused.
  if (!reaped_) {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

void ChildProcess::kill_now() { ::kill(pid_, SIGKILL); }

StoppedLockHolder::StoppedLockHolder(const std::filesystem::path& file) {
  process_ = std::make_unique<ChildProcess>([&] {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
    notes_.send('h');
    ::raise(SIGSTOP);
    return 0;
  });
  notes_.close_writer();  // a child that fails ends the wait
  holds_ = notes_.receive() == 'h';
}

void StoppedLockHolder::end() {
  process_->kill_now();
  // Once the child is reaped its descriptors are closed, so its lock is gone when this returns.
  process_->wait();
}

int run_and_wait(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The closing null is already counted, so fewer than 2 entries means no program was given.
  if (argv.size() < 2 || ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform::testing
