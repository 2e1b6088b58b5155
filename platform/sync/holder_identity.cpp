// Process and thread identities for holder records, read from /proc.
#include "platform/sync/holder_identity.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::sync_detail {

namespace {

// Field 22 of /proc/<pid>/stat; 0 when the process is gone.
std::uint64_t read_start_time(std::uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  char buffer[1024];
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[n] = '\0';
  // The command name may hold blanks and parentheses: fields restart after the last ')'.
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return 0;
  ++p;
  // After ')' comes field 3 (state); start time is field 22.
  for (int field = 2; field < 22 && *p != '\0'; ++p) {
    if (*p == ' ') ++field;
  }
  return std::strtoull(p, nullptr, 10);
}

// Bumped in every forked child, so identities cached per thread are renewed
// there (the child's thread has ids of its own).
std::atomic<std::uint32_t> fork_generation{1};

void note_fork_in_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

struct CachedIdentity {
  std::uint32_t generation = 0;
  HolderIdentity identity;
};

const HolderIdentity& cached_identity() {
  static const int registered = ::pthread_atfork(nullptr, nullptr, note_fork_in_child);
  (void)registered;
  thread_local CachedIdentity cache;
  std::uint32_t generation = fork_generation.load(std::memory_order_relaxed);
  if (cache.generation != generation) {
    auto pid = static_cast<std::uint32_t>(::getpid());
    cache.identity = HolderIdentity{pid, static_cast<std::uint32_t>(::syscall(SYS_gettid)), read_start_time(pid)};
    cache.generation = generation;
  }
  return cache.identity;
}

}  // namespace

std::uint32_t current_tid() { return cached_identity().tid; }

HolderIdentity current_holder() { return cached_identity(); }

bool task_gone(std::uint32_t tid) {
  if (::kill(static_cast<pid_t>(tid), 0) != 0 && errno == ESRCH) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", tid);
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return true;
  char buffer[512];
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[n] = '\0';
  const char* p = std::strrchr(buffer, ')');
  return p != nullptr && (p[2] == 'Z' || p[2] == 'X');
}

bool process_alive(std::uint32_t pid, std::uint64_t start_time) {
  if (pid == 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  std::uint64_t now = read_start_time(pid);
  if (now == 0) return false;
  // A zombie still has its stat file; it holds nothing any more.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  if (FILE* file = std::fopen(path, "re")) {
    char buffer[512];
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[n] = '\0';
    const char* p = std::strrchr(buffer, ')');
    if (p != nullptr && (p[2] == 'Z' || p[2] == 'X')) return false;
  }
  return start_time == 0 || now == start_time;
}

bool thread_alive(const HolderIdentity& holder) {
  if (!process_alive(holder.pid, holder.start_time)) return false;
  long rc = ::syscall(SYS_tgkill, static_cast<pid_t>(holder.pid), static_cast<pid_t>(holder.tid), 0);
  if (rc != 0 && errno == ESRCH) return false;
  // An exited thread of a live process may linger as a zombie task.
  char path[96];
  std::snprintf(path, sizeof path, "/proc/%u/task/%u/stat", holder.pid, holder.tid);
  if (FILE* file = std::fopen(path, "re")) {
    char buffer[512];
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[n] = '\0';
    const char* p = std::strrchr(buffer, ')');
    if (p != nullptr && (p[2] == 'Z' || p[2] == 'X')) return false;
    return true;
  }
  return false;
}

}  // namespace platform::sync_detail
