// The wait loop over object records and futex words.
#include "platform/sync/wait_engine.h"

#include <array>

#include "platform/sync/futex.h"

namespace platform::sync_detail {

namespace {

// How often a wait looks again at holders that might have died meanwhile
// (their death wakes nobody).
constexpr std::int64_t kWatchSliceNs = 50 * 1000 * 1000;

class WaiterCount {
 public:
  explicit WaiterCount(std::span<ObjectRecord* const> records) : records_(records) {
    for (ObjectRecord* record : records_) record->waiters.fetch_add(1, std::memory_order_seq_cst);
  }
  ~WaiterCount() {
    for (ObjectRecord* record : records_) record->waiters.fetch_sub(1, std::memory_order_relaxed);
  }
  WaiterCount(const WaiterCount&) = delete;
  WaiterCount& operator=(const WaiterCount&) = delete;

 private:
  std::span<ObjectRecord* const> records_;
};

}  // namespace

WaitCode wait_any(std::span<ObjectRecord* const> records, const ExtraWake* extra, std::uint32_t timeout_ms) {
  const HolderIdentity me = current_holder();
  const Deadline deadline = deadline_after_ms(timeout_ms);
  if (records.size() > kMaximumWaitObjects) return kWaitFailed;
  std::array<FutexWord, kMaximumWaitObjects + 1> words;  // no allocation on the lock path
  // Holders are looked at on the first try and then once per slice, not
  // on every wake-up of a busy object.
  std::int64_t next_look = 0;
  for (;;) {
    WaiterCount counted(records);
    std::size_t count = 0;
    bool watch = false;
    const std::int64_t now = now_ns();
    const bool look = now >= next_look;
    if (look) next_look = now + kWatchSliceNs;
    for (std::size_t i = 0; i < records.size(); ++i) {
      AcquireAttempt attempt = try_acquire(*records[i], me, look);
      if (attempt.outcome == AcquireOutcome::kAcquired) return kWaitObject0 + static_cast<WaitCode>(i);
      if (attempt.outcome == AcquireOutcome::kAbandoned) return kWaitAbandoned0 + static_cast<WaitCode>(i);
      words[count++] = FutexWord{&records[i]->state, attempt.observed};
      watch = watch || attempt.watch;
    }
    if (extra != nullptr) {
      std::uint32_t observed = 0;
      if (extra->ready(observed)) return kWaitObject0 + static_cast<WaitCode>(records.size());
      words[count++] = FutexWord{extra->word, observed};
    }
    if (timeout_ms == 0) return kWaitTimedOut;
    std::span<const FutexWord> sleep_on(words.data(), count);
    if (!futex_wait_any(sleep_on, deadline, watch ? kWatchSliceNs : 0)) return kWaitTimedOut;
  }
}

}  // namespace platform::sync_detail
