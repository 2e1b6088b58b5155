// What a program's start costs (its root prepared, its sweep of /dev/shm,
// its first named object made) with many names lying there: this user's
// leftovers of killed programs in its own root, which that start removes;
// names another local user planted, which it passes by untouched; and the
// objects another root holds (a running program of this user, or of
// another user), which are not its own and should cost it nothing. Each
// start is a new process; the time is what it measures itself. Runs in a
// /dev/shm of its own (as the superuser), so no other program meets them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/sync/kernel_objects.h"
#include "platform/sync/object_folder.h"
#include "platform/sync/object_name.h"
#include "platform/sync/tests/child_process.h"
#include "platform/sync/tests/own_shared_memory.h"
#include "platform/sync/tests/planted_header.h"
#include "platform/testing/temp_machine_root.h"

namespace {

using platform::testing::ChildProcess;

// A /dev/shm of this process's own for one benchmark, given back at its end.
class ScratchSharedMemory {
 public:
  ScratchSharedMemory() : ok_(platform::testing::use_own_shared_memory()) {}
  ~ScratchSharedMemory() {
    if (ok_) ::umount2("/dev/shm", MNT_DETACH);
  }
  ScratchSharedMemory(const ScratchSharedMemory&) = delete;
  ScratchSharedMemory& operator=(const ScratchSharedMemory&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// `count` objects of `root` whose one holder was killed.
bool leave_behind(const platform::MachineRoot& root, int count) {
  ChildProcess holder([&] {
    ::setenv(platform::MachineRoot::kEnvironmentVariable, root.directory().c_str(), 1);
    std::vector<platform::Event> held;
    for (int i = 0; i < count; ++i) {
      auto made = platform::Event::create(platform::EventReset::kManual, false, "Global\\Left" + std::to_string(i));
      if (!made.ok()) return 1;
      held.push_back(std::move(made.object));
    }
    ::raise(SIGKILL);
    return 0;
  });
  return holder.wait() == 128 + SIGKILL;
}

// `count` names with whole headers planted by another local user, half of
// them in the names of `root`'s objects, half in another root's.
bool plant(const platform::MachineRoot& root, int count) {
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t stranger = nobody != nullptr ? nobody->pw_uid : 65534;
  const std::string mine = platform::sync_detail::object_folder_prefix(root);
  const std::string theirs = platform::sync_detail::object_folder_prefix(platform::MachineRoot("/nonexistent/victim"));
  const std::vector<char> header = platform::testing::planted_object_header("Global\\Planted", "/nonexistent/victim");
  ChildProcess planter([&] {
    if (::setgid(stranger) != 0 || ::setuid(stranger) != 0) return 1;
    for (int i = 0; i < count; ++i) {
      const std::string name = "/dev/shm/" + (i % 2 == 0 ? mine : theirs) + "planted" + std::to_string(i);
      const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd < 0) return 2;
      const bool written = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
      ::close(fd);
      if (!written) return 3;
    }
    return 0;
  });
  return planter.wait() == 0;
}

// `count` objects of another machine root, held all along by a running
// program of that root as `uid` (this user, or another local user); its
// objects go when it ends.
class ForeignHolder {
 public:
  ForeignHolder(int count, uid_t uid) {
    const std::filesystem::path directory = root_.directory();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
      if (::lchown(entry.path().c_str(), uid, uid) != 0) return;
    if (::lchown(directory.c_str(), uid, uid) != 0) return;
    process_.emplace([&] {
      if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) return 1;
      // One descriptor an object: room for them all.
      rlimit files{};
      ::getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
      ::setenv(platform::MachineRoot::kEnvironmentVariable, directory.c_str(), 1);
      std::vector<platform::Event> held;
      for (int i = 0; i < count; ++i) {
        auto made = platform::Event::create(platform::EventReset::kManual, false, "Global\\Held" + std::to_string(i));
        if (!made.ok()) return 2;
        held.push_back(std::move(made.object));
      }
      notes_.send('h');
      never_.receive();
      return 0;
    });
    notes_.close_writer();
    holds_ = notes_.receive() == 'h';
    folder_ = platform::sync_detail::recorded_object_folder(root_.root());
  }
  ~ForeignHolder() {
    if (process_) {
      process_->kill_now();
      process_->wait();
    }
    std::error_code ignored;
    if (folder_) std::filesystem::remove_all("/dev/shm/" + *folder_, ignored);
  }
  ForeignHolder(const ForeignHolder&) = delete;
  ForeignHolder& operator=(const ForeignHolder&) = delete;
  bool holds() const { return holds_; }

 private:
  platform::testing::TempMachineRoot root_;
  platform::testing::NotePipe notes_;
  platform::testing::NotePipe never_;
  std::optional<ChildProcess> process_;
  std::optional<std::string> folder_;
  bool holds_ = false;
};

// One program's start; the microseconds it took, or -1.
long long start_program() {
  FILE* out = ::popen(PROGRAM_START " 'Global\\Started'", "r");
  if (out == nullptr) return -1;
  long long spent = -1;
  if (std::fscanf(out, "%lld", &spent) != 1) spent = -1;
  return ::pclose(out) == 0 ? spent : -1;
}

void BM_ProgramStartAmongNamesInSharedMemory(benchmark::State& state) {
  const ScratchSharedMemory scratch;
  if (!scratch.ok()) {
    state.SkipWithError("needs the superuser for a /dev/shm of its own");
    return;
  }
  platform::testing::TempMachineRoot mine;
  const int own_leftovers = static_cast<int>(state.range(0));
  if (!plant(mine.root(), static_cast<int>(state.range(1)))) {
    state.SkipWithError("cannot plant the names");
    return;
  }
  for (auto _ : state) {
    // The last start removed them: this one meets them anew.
    if (own_leftovers > 0 && !leave_behind(mine.root(), own_leftovers)) {
      state.SkipWithError("cannot leave the objects behind");
      break;
    }
    const long long spent = start_program();
    if (spent < 0) {
      state.SkipWithError("the program's start failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(spent) / 1e6);
  }
}

// A program's start while another root's running program holds `held`
// objects: of this user (0) or of another local user (1).
void BM_ProgramStartBesideAnotherRootsHeldObjects(benchmark::State& state) {
  const ScratchSharedMemory scratch;
  if (!scratch.ok()) {
    state.SkipWithError("needs the superuser for a /dev/shm of its own");
    return;
  }
  platform::testing::TempMachineRoot mine;
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t holder_uid = state.range(1) == 0 ? ::geteuid() : nobody != nullptr ? nobody->pw_uid : 65534;
  std::optional<ForeignHolder> theirs;
  if (state.range(0) > 0) {
    theirs.emplace(static_cast<int>(state.range(0)), holder_uid);
    if (!theirs->holds()) {
      state.SkipWithError("cannot hold the other root's objects");
      return;
    }
  }
  ::setenv(platform::MachineRoot::kEnvironmentVariable, mine.root().directory().c_str(), 1);
  for (auto _ : state) {
    const long long spent = start_program();
    if (spent < 0) {
      state.SkipWithError("the program's start failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(spent) / 1e6);
  }
}

BENCHMARK(BM_ProgramStartBesideAnotherRootsHeldObjects)
    ->ArgNames({"held", "other_user"})
    ->Args({0, 0})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ProgramStartAmongNamesInSharedMemory)
    ->ArgNames({"own_leftovers", "planted"})
    ->Args({0, 0})
    ->Args({10000, 0})
    ->Args({0, 10000})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
