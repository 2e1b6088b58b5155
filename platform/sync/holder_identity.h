// Who holds a kernel object: a process id with its start time (so a reused
// pid is not taken for the holder) and a thread id, and whether they live.
#pragma once

#include <cstdint>

namespace platform::sync_detail {

struct HolderIdentity {
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
  std::uint64_t start_time = 0;  // clock ticks since boot, from /proc
};

// The calling thread (tid from gettid, pid and start time of this process).
HolderIdentity current_holder();
std::uint32_t current_tid();

// False once the process has ended or its pid names a newer process.
bool process_alive(std::uint32_t pid, std::uint64_t start_time);
// False once the thread or its process has ended.
bool thread_alive(const HolderIdentity& holder);
// True once no task of that id runs (ended, or a zombie waiting to be reaped).
bool task_gone(std::uint32_t tid);

}  // namespace platform::sync_detail
