// Thin wrappers over the futex system calls, shared (not process-private)
// so the same words work in POSIX shared memory and in private memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

namespace platform::sync_detail {

// Time left of a wait, or none for an unlimited wait.
using Deadline = std::optional<std::int64_t>;  // steady-clock nanoseconds

std::int64_t now_ns();
Deadline deadline_after_ms(std::uint32_t milliseconds);

struct FutexWord {
  const std::atomic<std::uint32_t>* word;
  std::uint32_t expected;
};

// Sleeps while every word still holds its expected value, until a wake,
// the absolute deadline, or at most `slice_ns` (0: no slice). Returns false
// only when the deadline has passed.
bool futex_wait_any(std::span<const FutexWord> words, const Deadline& deadline, std::int64_t slice_ns);

void futex_wake_all(const std::atomic<std::uint32_t>& word);
void futex_wake_one(const std::atomic<std::uint32_t>& word);

}  // namespace platform::sync_detail
