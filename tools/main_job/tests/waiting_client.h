// A second client of the scanner's HAL, a process of its own
// (hal_test_client lock-on-cue), and a look at the scanner's lock for a
// client waiting for it in the HAL: for the two-client tests and benchmark.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process/process.h"
#include "platform/process/unique_fd.h"
#include "platform/sync/kernel_objects.h"

namespace mainjob::testing {

// How long a client's line or a waiter is waited for.
inline constexpr std::chrono::seconds kClientPatience{120};

// It connects and says "connected", locks when told (waiting up to its
// lock wait), says the lock's HRESULT ("0x%08X") and then the steady
// clock's nanoseconds at the lock's return, and unlocks and ends when its
// input ends.
class WaitingClient {
 public:
  WaitingClient(const std::string& program, std::uint32_t lock_wait_ms);
  ~WaitingClient();
  WaitingClient(const WaitingClient&) = delete;
  WaitingClient& operator=(const WaitingClient&) = delete;

  bool started() const { return process_.has_value(); }
  // Its next line; empty when none came in time (or it ended).
  std::string Line();
  // Whether it has said something not read yet.
  bool Answered() const;
  bool Lock();
  // Ends its input: it unlocks and ends. Its exit code (255: it did not end).
  std::uint32_t End();

 private:
  std::optional<platform::Process> process_;
  platform::UniqueFd to_;
  platform::UniqueFd from_;
};

// The scanner's lock, by the imaging device of class key `class_key_index`;
// invalid while nobody has it open (it lives while a holder does).
platform::Semaphore OpenScannerLock(const std::string& class_key_index);

// Whether a thread sleeps on the lock (the HAL's, for a client waiting
// there). Nothing signals a waiter's arrival: its count is looked at until
// one is there or the patience runs out.
bool LockWaiterSeen(const platform::Semaphore& lock);

}  // namespace mainjob::testing
