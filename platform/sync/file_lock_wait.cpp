// Bounded waits for flock, with the holder named when they give up.
#include "platform/sync/file_lock_wait.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform::sync_detail {

namespace {

// The process holding an flock on `fd`'s file, from /proc/locks; 0 unknown.
pid_t flock_holder(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return 0;
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  char wanted[64];
  // The inode ends the major:minor:inode field, so ":5678 " with its colon and blank matches
  // 08:01:5678 but not 08:01:15678.
  std::snprintf(wanted, sizeof wanted, ":%llu ", static_cast<unsigned long long>(st.st_ino));
  char line[256];
  pid_t holder = 0;
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters carry "->".
    if (std::strstr(line, " FLOCK ") == nullptr || std::strstr(line, "->") != nullptr ||
        std::strstr(line, wanted) == nullptr)
      continue;
    char kind[16], mode[16], access[16];
    int pid = 0;
    // The first conversion skips the lock's number, and the widths of 15 leave room for the
    // terminator in the 16-byte buffers. A line that doesn't yield all four fields leaves holder
    // at 0, and the search goes on.
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %d", kind, mode, access, &pid) == 4) holder = pid;
  }
  std::fclose(locks);
  return holder;
}

void tell_lock_holder(int fd, std::string_view what, std::chrono::milliseconds waited) {
  const pid_t holder = flock_holder(fd);
  // Stays "unknown" when no holder was found or its comm file can't be opened.
  char name[64] = "unknown";
  if (holder > 0) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(holder));
    if (FILE* comm = std::fopen(path, "re")) {
      if (std::fgets(name, sizeof name, comm) != nullptr) name[std::strcspn(name, "\n")] = '\0';
      std::fclose(comm);
    }
  }
  std::fprintf(stderr, "dune9x: gave up after %lld ms waiting for %.*s, held by process %d (%s)\n",
               static_cast<long long>(waited.count()), static_cast<int>(what.size()), what.data(),
               static_cast<int>(holder), name);
}

}  // namespace

std::chrono::milliseconds root_lock_wait() {
  const char* text = std::getenv("DUNE9X_ROOT_LOCK_WAIT_MS");
  const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  // Unset, non-numeric, zero, negative and too large values all fall back to 10 seconds: "250"
  // gives 250 ms, "70000" gives 10000 ms.
  return std::chrono::milliseconds(value > 0 && value <= 60000 ? value : 10000);
}

LockWait lock_within_bound(int fd, std::string_view what) {
  // flock has no time-out: try in growing steps until the bound.
  const auto start = std::chrono::steady_clock::now();
  const auto bound = root_lock_wait();
  auto pause = std::chrono::microseconds(20);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // An interrupted try is repeated at once, without a pause or a look at the bound.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LockWait::kFailed;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (waited >= bound) {
      tell_lock_holder(fd, what, waited);
      // Naming the holder makes calls that may change errno, so it is put back for the caller.
      errno = EWOULDBLOCK;
      return LockWait::kHeld;
    }
    std::this_thread::sleep_for(pause);
    // Doubles from 20 µs up to 5120 µs and stays there, so a wait can overrun the bound by about
    // one such pause.
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
  return LockWait::kTaken;
}

}  // namespace platform::sync_detail
