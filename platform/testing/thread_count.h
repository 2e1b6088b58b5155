// Threads of the test's own process, for tests that check a module starts
// and ends its threads.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace platform::testing {

// Threads of this process, as the kernel lists them.
inline std::size_t ThreadCount() {
  std::size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// The thread count once it has come down to `expected`, or after 5 s. A
// joined thread can stay listed for a moment after its join returned: the
// kernel drops it from the list after the joiner was woken (seen on a busy
// machine and under a user-mode processor emulator).
inline std::size_t ThreadCountSettled(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t count = ThreadCount();
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ThreadCount();
  }
  return count;
}

}  // namespace platform::testing
