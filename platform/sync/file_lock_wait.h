// Waiting for a machine root's short-held file locks (flock): a bounded
// time, and the process that holds one past that named.
#pragma once

#include <chrono>
#include <string_view>

namespace platform::sync_detail {

// How long a program waits for one of its root's locks. They are held for
// microseconds to milliseconds; a holder that keeps one longer is stopped or
// stuck, and waiting on it for ever would hold every program of the root
// that needs it. Tests shorten it (DUNE9X_ROOT_LOCK_WAIT_MS).
std::chrono::milliseconds root_lock_wait();

enum class LockWait { kTaken, kHeld, kFailed };

// Takes an exclusive flock on `fd`, waiting at most root_lock_wait(). Past
// that (kHeld) it says on stderr which process holds `what`; kFailed is any
// other failure, errno says which.
LockWait lock_within_bound(int fd, std::string_view what);

}  // namespace platform::sync_detail
