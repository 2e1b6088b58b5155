// Unix SEQPACKET sockets with deadlines: every send and receive on another
// process ends by its deadline, so a stalled peer is a time-out, not a hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/process/unique_fd.h"

namespace platform::remote {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

enum class IoResult {
  kOk,
  kTimedOut,
  kClosed,    // the peer closed or reset the connection
  kTooLarge,  // a frame over the limit (a received one is discarded whole)
  kFailed,
};

// A connection to the listener at `path`; invalid with errno set (ENOENT or
// ECONNREFUSED when nobody listens, EACCES when the caller may not,
// ETIMEDOUT when the listener's queue stayed full until `deadline`, as with
// a stopped server). The descriptor does not block.
UniqueFd connect_seqpacket(const std::filesystem::path& path, Deadline deadline);
// The same with a deadline a few seconds away.
UniqueFd connect_seqpacket(const std::filesystem::path& path);

// A listening socket bound at `path`, readable and writable by owner and
// group only; invalid with errno set (ENAMETOOLONG for a path a socket
// address can't hold). Whatever was at `path` is replaced.
UniqueFd listen_seqpacket(const std::filesystem::path& path);

// Lets a connection carry frames up to `max_bytes` (as far as the system
// allows sockets to buffer; beyond that a send reports kTooLarge).
void size_for_frames(int fd, std::size_t max_bytes);

// Sends one frame, waiting for room until `deadline`.
IoResult send_frame(int fd, std::span<const std::uint8_t> frame, Deadline deadline);

// Receives one frame into `out`, waiting until `deadline`; a frame over
// `max_bytes` is taken off the socket and reported as kTooLarge, with its
// first 8 bytes in `out`.
IoResult receive_frame(int fd, std::size_t max_bytes, Deadline deadline, std::vector<std::uint8_t>& out);

// The same without waiting: kTimedOut when no frame is there now.
IoResult receive_frame_now(int fd, std::size_t max_bytes, std::vector<std::uint8_t>& out);

// Milliseconds from now to `deadline`, 0 once it has passed (for poll).
int remaining_ms(Deadline deadline);

}  // namespace platform::remote
