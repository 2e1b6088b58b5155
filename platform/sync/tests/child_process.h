// Test helpers: a forked child process running a function, a started
// program, and a pipe to pass one-byte notes between processes (so tests
// wait on events, not time).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::testing {

class NotePipe {
 public:
  NotePipe();
  ~NotePipe();
  NotePipe(const NotePipe&) = delete;
  NotePipe& operator=(const NotePipe&) = delete;

  void send(char note) const;
  // Blocks for the next note; '\0' when every writer has closed its end.
  char receive() const;
  // Closes this process's writing end (so receive() can see the end).
  void close_writer();
  // The reading end, to poll for a note or the end.
  int read_fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

class ChildProcess {
 public:
  // Forks; the child runs `body` and exits with its result (99 on an exception).
  explicit ChildProcess(const std::function<int()>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Exit code, or 128 + signal number.
  int wait();
  void kill_now();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// A process that takes an exclusive flock on `file` (made when missing) and
// is stopped (SIGSTOP) while it holds it, as a program stopped in the middle
// of its work would be; killed at end().
class StoppedLockHolder {
 public:
  explicit StoppedLockHolder(const std::filesystem::path& file);
  // False when it could not take the lock.
  bool holds() const { return holds_; }
  pid_t pid() const { return process_->pid(); }
  void end();

 private:
  NotePipe notes_;
  std::unique_ptr<ChildProcess> process_;
  bool holds_ = false;
};

// Starts the program `arguments[0]` (a path) with this process's environment
// and waits for it: its exit code, or -1 when it did not start or end.
int run_and_wait(const std::vector<std::string>& arguments);

}  // namespace platform::testing
