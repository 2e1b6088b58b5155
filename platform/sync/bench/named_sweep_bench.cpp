// The cost of making a new named object while many leftovers of another
// machine root lie in /dev/shm, that root's lock held all along (by another
// user's program, or a stopped one): the sweep before each new name never
// waits for that lock and looks at a bounded share of the leftovers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/kernel_objects.h"
#include "platform/testing/temp_machine_root.h"

namespace {

// Another root with `count` objects whose holder died, and its lock held by
// this process while the object lives.
class HeldRootWithLeftovers {
 public:
  explicit HeldRootWithLeftovers(int count) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv(platform::MachineRoot::kEnvironmentVariable, root_.root().directory().c_str(), 1);
      std::vector<platform::Event> held;
      for (int i = 0; i < count; ++i) {
        auto made = platform::Event::create(platform::EventReset::kManual, false, "Global\\Left" + std::to_string(i));
        if (!made.ok()) ::_exit(1);
        held.push_back(std::move(made.object));
      }
      ::raise(SIGKILL);  // dies holding them all: they are left behind
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ok_ = WIFSIGNALED(status);
    std::filesystem::create_directories(root_.root().run_dir());
    lock_fd_ = ::open((root_.root().run_dir() / "kobjects.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    ok_ = ok_ && lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX) == 0;
  }
  ~HeldRootWithLeftovers() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }
  bool ok() const { return ok_; }

 private:
  platform::testing::TempMachineRoot root_;
  int lock_fd_ = -1;
  bool ok_ = false;
};

void BM_NewNamedObjectBesideAHeldRootsLeftovers(benchmark::State& state) {
  platform::testing::TempMachineRoot mine;
  const std::string mine_dir = mine.root().directory().string();
  HeldRootWithLeftovers theirs(static_cast<int>(state.range(0)));
  ::setenv(platform::MachineRoot::kEnvironmentVariable, mine_dir.c_str(), 1);
  if (!theirs.ok()) {
    state.SkipWithError("cannot leave the objects behind");
    return;
  }
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto made = platform::Event::create(platform::EventReset::kManual, false, "Global\\New" + std::to_string(n++));
    if (!made.ok()) {
      state.SkipWithError("cannot make a new name");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_NewNamedObjectBesideAHeldRootsLeftovers)->Arg(0)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
