// Temporary machine roots for tests.
#include "platform/testing/temp_machine_root.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/machine/machine_creation.h"
#include "platform/process/unique_fd.h"
#include "platform/sync/named_store.h"
#include "platform/testing/root_removal.h"

extern char** environ;

namespace platform::testing {

namespace {

std::filesystem::path make_temp_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dune9x-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

// The root goes with the test process however that ends (a time-out's
// SIGKILL runs no destructor): a reaper outside the test's process tree
// removes it once the pipe the test alone holds is closed.
UniqueFd start_reaper(const std::filesystem::path& root) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("no pipe for the root's reaper: ") + std::strerror(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string program = DUNE9X_ROOT_REAPER_PROGRAM;
  const std::string directory = root.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(directory.c_str()), nullptr};
  pid_t starter = 0;
  const int rc = ::posix_spawn(&starter, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  int status = 0;
  while (::waitpid(starter, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program + " did not start");
  return write_end;
}

// The reapers' pipes of this process's live roots: one process-wide owner.
class Reapers {
 public:
  void add(const std::string& root, UniqueFd pipe) {
    std::lock_guard hold(mutex_);
    pipes_[root] = std::move(pipe);
  }
  void end(const std::string& root) {
    std::lock_guard hold(mutex_);
    pipes_.erase(root);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, UniqueFd> pipes_;
};

Reapers& reapers() {
  static Reapers owner;
  return owner;
}

}  // namespace

TempMachineRoot::TempMachineRoot() : root_(make_temp_directory()) {
  try {
    reapers().add(root_.directory().native(), start_reaper(root_.directory()));
    create_machine(root_);
  } catch (...) {
    remove_root_and_siblings(root_.directory());
    reapers().end(root_.directory().native());
    throw;
  }
  ::setenv(MachineRoot::kEnvironmentVariable, root_.directory().c_str(), 1);
}

TempMachineRoot::~TempMachineRoot() {
  ::unsetenv(MachineRoot::kEnvironmentVariable);
  remove_root_and_siblings(root_.directory());
  reapers().end(root_.directory().native());
  // The test's kernel objects that nobody holds now go with its root.
  sync_detail::sweep_stale_named_objects();
}

}  // namespace platform::testing
