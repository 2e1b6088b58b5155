// Connecting, listening, and framed I/O with deadlines on SEQPACKET sockets.
#include "platform/com/remote/seqpacket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process/unix_address.h"

namespace platform::remote {

namespace {

// Waits for `events` on `fd` until `deadline`: kOk, kTimedOut, kClosed or kFailed.
IoResult wait_for(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd watch{fd, events, 0};
    int rc = ::poll(&watch, 1, remaining_ms(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return IoResult::kFailed;
    if (rc == 0) return IoResult::kTimedOut;
    if ((watch.revents & events) != 0) return IoResult::kOk;
    if ((watch.revents & (POLLHUP | POLLERR)) != 0) return IoResult::kClosed;
    return IoResult::kFailed;
  }
}

IoResult failure_of(int error) {
  if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) return IoResult::kClosed;
  if (error == EMSGSIZE) return IoResult::kTooLarge;
  return IoResult::kFailed;
}

}  // namespace

int remaining_ms(Deadline deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

UniqueFd connect_seqpacket(const std::filesystem::path& path, Deadline deadline) {
  UnixAddress address;
  if (!address.assign(path)) return UniqueFd();
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fd;
  for (;;) {
    if (::connect(fd.get(), address.get(), address.size()) == 0) return fd;
    if (errno == EINTR) continue;
    // A full queue of connections waiting to be taken: the listener may be
    // stopped, so wait in short steps, never past the deadline.
    if (errno != EAGAIN || Clock::now() >= deadline) break;
    ::poll(nullptr, 0, std::min(remaining_ms(deadline), 10));
  }
  int error = errno == EAGAIN ? ETIMEDOUT : errno;
  fd.reset();
  errno = error;
  return fd;
}

UniqueFd connect_seqpacket(const std::filesystem::path& path) {
  return connect_seqpacket(path, Clock::now() + std::chrono::seconds(5));
}

UniqueFd listen_seqpacket(const std::filesystem::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fd;
  // Bound under a private name first, so the socket is never reachable
  // before its mode is set, then moved over whatever was at `path`.
  std::filesystem::path staging = path;
  staging += "." + std::to_string(::getpid()) + ".new";
  UnixAddress staged;
  if (!staged.assign(staging)) return UniqueFd();
  ::unlink(staging.c_str());
  if (::bind(fd.get(), staged.get(), staged.size()) != 0 ||
      ::chmod(staging.c_str(), 0600) != 0 || ::listen(fd.get(), 64) != 0 ||
      ::rename(staging.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(staging.c_str());
    errno = error;
    return UniqueFd();
  }
  return fd;
}

void size_for_frames(int fd, std::size_t max_bytes) {
  // A SEQPACKET frame must fit the sender's buffer whole; room for two.
  // The system's cap on socket buffers may be lower than a frame; a caller
  // allowed to lift it (the service's root) does, others get what the cap allows.
  int size = static_cast<int>(2 * max_bytes + 4096);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

IoResult send_frame(int fd, std::span<const std::uint8_t> frame, Deadline deadline) {
  for (;;) {
    ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return IoResult::kOk;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failure_of(errno);
    IoResult ready = wait_for(fd, POLLOUT, deadline);
    if (ready != IoResult::kOk) return ready;
  }
}

IoResult receive_frame_now(int fd, std::size_t max_bytes, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint8_t probe = 0;
  ssize_t size;
  do {
    size = ::recv(fd, &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  } while (size < 0 && errno == EINTR);
  if (size < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::kTimedOut;
    return failure_of(errno);
  }
  if (size == 0) {
    // Either the peer closed or an empty frame waits; only a hang-up tells
    // them apart. An empty frame is taken and handed on (as malformed).
    pollfd watch{fd, POLLRDHUP, 0};
    if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP)) != 0) return IoResult::kClosed;
    ::recv(fd, &probe, 1, MSG_DONTWAIT);
    return IoResult::kOk;
  }
  if (static_cast<std::size_t>(size) > max_bytes) {
    // Keeps the frame's first bytes (its header) and drops the rest.
    out.resize(8);
    ssize_t kept = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    out.resize(kept > 0 ? static_cast<std::size_t>(kept) : 0);
    return IoResult::kTooLarge;
  }
  out.resize(static_cast<std::size_t>(size));
  ssize_t taken;
  do {
    taken = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
  } while (taken < 0 && errno == EINTR);
  if (taken < 0) return failure_of(errno);
  out.resize(static_cast<std::size_t>(taken));
  return IoResult::kOk;
}

IoResult receive_frame(int fd, std::size_t max_bytes, Deadline deadline, std::vector<std::uint8_t>& out) {
  for (;;) {
    IoResult result = receive_frame_now(fd, max_bytes, out);
    if (result != IoResult::kTimedOut) return result;
    IoResult ready = wait_for(fd, POLLIN, deadline);
    if (ready == IoResult::kClosed) {
      // Hang-up with a last frame still queued: read it first.
      result = receive_frame_now(fd, max_bytes, out);
      return result == IoResult::kTimedOut ? IoResult::kClosed : result;
    }
    if (ready != IoResult::kOk) return ready;
  }
}

}  // namespace platform::remote
