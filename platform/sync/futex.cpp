// Futex waits on one or several words (futex_waitv), with deadlines.
#include "platform/sync/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#ifndef SYS_futex_waitv
// One word is slept on with the classic futex call, several with futex_waitv, and where the kernel
// lacks that, with sleeps of at most 1 ms on the first word. Deadline and slice are merged into
// one absolute CLOCK_MONOTONIC time, the clock now_ns reads. A true result doesn't tell which word
// changed, or that one did, so a caller has to recheck its words and wait again.
#define SYS_futex_waitv 449
#endif

namespace platform::sync_detail {

namespace {

// The kernel's record for futex_waitv (same layout on 32- and 64-bit).
struct WaitvEntry {
  std::uint64_t val;
  std::uint64_t uaddr;
  std::uint32_t flags;
  std::uint32_t reserved;
};
// The kernel steps through the array by its own record size, so padding here would shift every
// entry after the first.
static_assert(sizeof(WaitvEntry) == 24);

constexpr std::uint32_t kFutex32 = 2;

// Both fields are 64 bits wide even in a 32-bit program, where the C library's timespec may be
// narrower.
struct KernelTimespec {
  std::int64_t tv_sec;
  std::int64_t tv_nsec;
};

std::uintptr_t address_of(const std::atomic<std::uint32_t>* word) {
  return reinterpret_cast<std::uintptr_t>(word);
}

// Waits on one word until an absolute CLOCK_MONOTONIC time (or for ever).
void wait_one(const FutexWord& w, const std::int64_t* until_ns) {
  timespec ts{};
  timespec* tsp = nullptr;
  if (until_ns != nullptr) {
    ts.tv_sec = static_cast<time_t>(*until_ns / 1000000000);
    ts.tv_nsec = static_cast<long>(*until_ns % 1000000000);
    tsp = &ts;
  }
  ::syscall(SYS_futex, address_of(w.word), FUTEX_WAIT_BITSET, w.expected, tsp, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Shared by all threads; the first ENOSYS clears it, and nothing sets it again.
std::atomic<bool> waitv_supported{true};

}  // namespace

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Deadline deadline_after_ms(std::uint32_t milliseconds) {
  if (milliseconds == 0xFFFFFFFF) return std::nullopt;
  // Widened before multiplying: 10000 ms is 10,000,000,000 ns, too much for 32 bits.
  return now_ns() + static_cast<std::int64_t>(milliseconds) * 1000000;
}

bool futex_wait_any(std::span<const FutexWord> words, const Deadline& deadline, std::int64_t slice_ns) {
  std::int64_t now = now_ns();
  // The deadline is checked only here, before sleeping. A sleep that runs into it still returns
  // true, and the next call returns false.
  if (deadline && now >= *deadline) return false;
  std::optional<std::int64_t> until = deadline;
  if (slice_ns > 0) until = until ? std::min(*until, now + slice_ns) : now + slice_ns;
  const std::int64_t* until_ptr = until ? &*until : nullptr;
  if (words.empty()) {
    // Nothing to watch: just let the time pass.
    std::atomic<std::uint32_t> idle{0};
    FutexWord w{&idle, 0};
    if (until_ptr == nullptr) return true;  // nobody would ever wake it
    wait_one(w, until_ptr);
    return true;
  }
  if (words.size() == 1) {
    wait_one(words[0], until_ptr);
    return true;
  }
  if (waitv_supported) {
    std::vector<WaitvEntry> entries(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      entries[i] = WaitvEntry{words[i].expected, address_of(words[i].word), kFutex32, 0};
    }
    KernelTimespec ts{};
    KernelTimespec* tsp = nullptr;
    if (until_ptr != nullptr) {
      ts.tv_sec = *until_ptr / 1000000000;
      ts.tv_nsec = *until_ptr % 1000000000;
      tsp = &ts;
    }
    long rc = ::syscall(SYS_futex_waitv, entries.data(), static_cast<unsigned>(entries.size()), 0u, tsp,
                        static_cast<int>(CLOCK_MONOTONIC));
    // A time-out, a signal or a word that had already changed also counts as a wake; only ENOSYS
    // leads on to the fallback.
    if (rc >= 0 || errno != ENOSYS) return true;
    waitv_supported = false;
  }
  // Old kernels: sleep on the first word in short slices, rechecking the rest.
  std::int64_t short_until = now_ns() + 1000000;
  if (until_ptr != nullptr) short_until = std::min(short_until, *until_ptr);
  wait_one(words[0], &short_until);
  return true;
}

void futex_wake_all(const std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, address_of(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void futex_wake_one(const std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, address_of(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

}  // namespace platform::sync_detail
