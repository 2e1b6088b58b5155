// Encoding of the bridge-to-host wire and whole-buffer socket I/O.
#include "emulator/host/protocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "emulator/core/byte_order.h"

namespace emulator::wire {

// Turns request and reply headers into fixed-size little-endian byte arrays and back, and moves
// whole buffers over a stream socket. Encoding and decoding must keep the same offsets, because
// the two ends of a connection agree on nothing else. The socket functions loop over partial
// transfers by shrinking the span; the forms with a deadline also wait in wait_ready before each
// attempt. No state is kept between calls.
std::array<std::uint8_t, kRequestHeaderSize> encode(const RequestHeader& h) {
  std::array<std::uint8_t, kRequestHeaderSize> bytes{};
  put_le32(bytes, 0, static_cast<std::uint32_t>(h.op));
  put_le32(bytes, 4, static_cast<std::uint32_t>(h.handle));
  put_le32(bytes, 8, h.arg0);
  put_le32(bytes, 12, h.arg1);
  put_le32(bytes, 16, h.payload_size);
  return bytes;
}

RequestHeader decode_request(std::span<const std::uint8_t, kRequestHeaderSize> bytes) {
  RequestHeader h;
  h.op = static_cast<Op>(get_le32(bytes, 0));
  h.handle = static_cast<std::int32_t>(get_le32(bytes, 4));
  h.arg0 = get_le32(bytes, 8);
  h.arg1 = get_le32(bytes, 12);
  h.payload_size = get_le32(bytes, 16);
  return h;
}

std::array<std::uint8_t, kReplyHeaderSize> encode(const ReplyHeader& h) {
  std::array<std::uint8_t, kReplyHeaderSize> bytes{};
  put_le32(bytes, 0, h.ok);
  put_le32(bytes, 4, h.error);
  put_le32(bytes, 8, h.value);
  put_le32(bytes, 12, h.payload_size);
  return bytes;
}

ReplyHeader decode_reply(std::span<const std::uint8_t, kReplyHeaderSize> bytes) {
  // The values follow the declaration order of ReplyHeader; all are of one type, so reordering its
  // fields alone would swap them unnoticed.
  return {get_le32(bytes, 0), get_le32(bytes, 4), get_le32(bytes, 8), get_le32(bytes, 12)};
}

bool send_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE here instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool receive_all(int fd, std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream sets no errno, so without this the caller would read a stale one.
    if (n == 0) errno = ECONNRESET;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd p{fd, events, 0};
    // The cast above rounds down, so one is added: with 1.9 ms left, poll waits 2 ms instead of
    // waking early. The cap keeps the value within int; a longer wait goes round the loop again.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000)));
    // An error or hang-up on the socket also counts as ready; the send or recv that follows
    // reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool send_all(int fd, std::span<const std::uint8_t> bytes, Deadline deadline) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    // Sends only what fits now: a blocking send of a large buffer could wait past the deadline
    // after poll saw a little room.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool receive_all(int fd, std::span<std::uint8_t> bytes, Deadline deadline) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 0) errno = ECONNRESET;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::filesystem::path socket_path(const std::filesystem::path& run_dir) { return run_dir / "usbhost.sock"; }
std::filesystem::path host_lock_path(const std::filesystem::path& run_dir) { return run_dir / "usbhost.lock"; }
std::filesystem::path start_lock_path(const std::filesystem::path& run_dir) { return run_dir / "usbhost.start"; }

}  // namespace emulator::wire
