// The device host's socket server.
#include "emulator/host/device_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "emulator/core/byte_order.h"
#include "emulator/host/protocol.h"
#include "platform/com/remote/peer_identity.h"
#include "platform/process/unix_address.h"

namespace emulator {

namespace {

// Accepts connections on a Unix socket and answers each framed request with a call on the shared
// Bus. run() polls on its caller's thread and hands each admitted connection to a detached thread
// in serve(), which reads, dispatches and replies until the peer goes or breaks the protocol. The
// list of open connections, guarded by clients_mutex_, ties them together: run() reads it to judge
// idleness, and the destructor waits for it to empty. listen() has to come before run(), and so
// does any admission rule, since root_ is read without a lock.
constexpr int kPollMs = 200;

std::system_error os_error(const std::string& what) { return std::system_error(errno, std::generic_category(), what); }

// Whether the caller closed its end after sending: a call it gave up on.
bool caller_gone(int fd) {
  // The zero time-out makes this a look, not a wait. POLLHUP and POLLERR are reported by poll
  // without being asked for.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

DeviceServer::DeviceServer(Bus& bus, std::filesystem::path socket_path, std::chrono::milliseconds idle_limit)
    : bus_(bus), socket_path_(std::move(socket_path)), idle_limit_(idle_limit) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw os_error("pipe");
}

// stop() only signals, it does not wait, so a thread inside run() must have returned before the
// server is destroyed.
DeviceServer::~DeviceServer() {
  stop();
  {
    std::unique_lock lock(clients_mutex_);
    // shutdown wakes a thread blocked on its socket but leaves the descriptor open: serve() owns
    // it and closes it. Closing it here could let the number be reused under that thread.
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
    clients_done_.wait(lock, [this] { return client_fds_.empty(); });
  }
  if (listen_fd_ >= 0) {
    // By now the path may hold the socket of another host, which must not be removed.
    if (socket_still_ours()) ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
  }
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void DeviceServer::listen() {
  const std::string path = socket_path_.string();
  platform::UnixAddress address;
  if (!address.assign(socket_path_)) throw os_error("socket address " + path);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw os_error("socket");
  ::unlink(path.c_str());  // a stale socket of a host that died; the host lock says none runs
  // The owner's alone, like the rest of the machine root.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(listen_fd_, address.get(), address.size());
  ::umask(old_mask);
  if (bound != 0) throw os_error("bind " + path);
  if (::listen(listen_fd_, 64) != 0) throw os_error("listen " + path);
  // The file's identity is kept so that socket_still_ours() can later tell this socket from
  // another one at the same path.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    socket_device_ = st.st_dev;
    socket_inode_ = st.st_ino;
  }
}

// False both when the path is gone and when another file stands there: device and inode together
// identify a file, its name does not.
bool DeviceServer::socket_still_ours() const {
  struct stat st {};
  return ::stat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_device_ && st.st_ino == socket_inode_;
}

// With a root set, a peer whose credentials cannot be read is refused as well.
bool DeviceServer::admitted(int fd) const {
  if (!root_) return true;
  const std::optional<platform::remote::PeerCredentials> peer = platform::remote::peer_credentials(fd);
  return peer && platform::remote::peer_allowed(*peer);
}

// The byte is never read back, so the pipe stays readable: a stop() that comes before run(), or
// between two polls, is still seen.
void DeviceServer::stop() {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(stop_pipe_[1], &byte, 1);
}

void DeviceServer::run() {
  auto idle_since = std::chrono::steady_clock::now();
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // The limit of kPollMs brings the loop round without any event, so that a removed socket file
    // and the idle limit are noticed.
    const int ready = ::poll(fds, 2, kPollMs);
    if (ready < 0 && errno != EINTR) throw os_error("poll");
    if (fds[1].revents != 0) return;
    if (!socket_still_ours()) return;  // the machine root went away
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && !admitted(fd)) {
        ::close(fd);  // nobody the root lets use its devices
      } else if (fd >= 0) {
        // The descriptor is listed before its thread starts, so neither the idle check nor the
        // destructor can miss a connection that is just beginning.
        std::lock_guard lock(clients_mutex_);
        client_fds_.push_back(fd);
        std::thread([this, fd] { serve(fd); }).detach();
      }
    }
    bool busy = false;
    {
      std::lock_guard lock(clients_mutex_);
      busy = !client_fds_.empty();
    }
    if (busy) {
      // An open connection counts as busy even when it sends nothing; the idle time runs from the
      // last pass that saw one.
      idle_since = std::chrono::steady_clock::now();
    } else if (idle_limit_.count() > 0 && std::chrono::steady_clock::now() - idle_since >= idle_limit_) {
      // Take the socket away first, then make sure nobody slipped in.
      pollfd last{listen_fd_, POLLIN, 0};
      if (::poll(&last, 1, 0) == 0) return;
    }
  }
}

void DeviceServer::serve(int fd) {
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  // The bus knows a caller by its process id, not by its socket, so calls that one process spreads
  // over several connections act as the same client. Without credentials the id is 0.
  const ClientId client = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 ? peer.pid : 0;

  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> out;
  // Image blocks: the bus writes every byte of the read, so the buffer keeps
  // its size from one block to the next instead of being cleared for each.
  std::vector<std::uint8_t> block;
  for (;;) {
    std::array<std::uint8_t, wire::kRequestHeaderSize> head{};
    if (!wire::receive_all(fd, head)) break;
    const wire::RequestHeader request = wire::decode_request(head);
    if (request.payload_size > wire::kMaxPayload) break;  // a broken peer: drop it
    payload.resize(request.payload_size);
    if (!wire::receive_all(fd, payload)) break;
    if (caller_gone(fd)) break;  // it gave the call up (its time-out): nothing of it runs

    // A case that breaks out early, or an operation not listed, leaves this in place: the caller
    // gets EINVAL and the connection stays usable.
    CallResult result = CallResult::failure(EINVAL);
    wire::ReplyHeader reply;
    out.clear();
    std::span<const std::uint8_t> body;
    const std::int32_t h = request.handle;
    switch (request.op) {
      case wire::Op::kEnumerate: {
        std::vector<std::int32_t> handles;
        result = bus_.enumerate(handles);
        // Four bytes a handle, handle i at offset i * 4: three handles make a payload of 12 bytes.
        out.resize(handles.size() * 4);
        for (std::size_t i = 0; i < handles.size(); ++i) put_le32(out, i * 4, static_cast<std::uint32_t>(handles[i]));
        break;
      }
      case wire::Op::kConnect: result = bus_.connect(client, h); break;
      case wire::Op::kDisconnect: result = bus_.disconnect(client, h); break;
      case wire::Op::kIsAvailable: result = bus_.is_available(client, h); break;
      case wire::Op::kGetData:
        if (request.arg1 > wire::kMaxPayload) break;
        out.assign(request.arg1, 0);
        result = bus_.get_data(client, h, static_cast<std::uint8_t>(request.arg0), out);
        // The buffer was sized before the call, so without this a refused call would send back a
        // block of filler.
        if (!result.ok) out.clear();
        break;
      case wire::Op::kMemoryRead:
        if (request.arg1 > wire::kMaxPayload) break;
        block.resize(request.arg1);
        result = bus_.memory_read(client, h, request.arg0, block);
        if (result.ok) body = block;
        break;
      case wire::Op::kSetData:
        // Checked before the cast, which would turn 256 into 0 and address something else.
        if (request.arg0 > 0xFF) break;
        result = bus_.set_data(client, h, static_cast<std::uint8_t>(request.arg0), payload);
        break;
      case wire::Op::kMemoryWrite: result = bus_.memory_write(client, h, request.arg0, payload); break;
      case wire::Op::kTimeoutGet: result = bus_.timeout_get(h, reply.value); break;
      case wire::Op::kTimeoutSet: result = bus_.timeout_set(h, request.arg0, client); break;
      case wire::Op::kControl: {
        std::string text;
        try {
          text = bus_.control(std::string(payload.begin(), payload.end()), [fd] { return !caller_gone(fd); });
          result = CallResult::success();
        } catch (const ChangeNotRecorded& e) {
          // EBUSY lets the caller tell this case from a refused command, which gets EINVAL. The
          // message travels as the payload in both.
          text = e.what();
          result = CallResult::failure(EBUSY);
        } catch (const std::exception& e) {
          text = e.what();
          result = CallResult::failure(EINVAL);
        }
        out.assign(text.begin(), text.end());
        break;
      }
    }
    reply.ok = result.ok ? 1 : 0;
    reply.error = static_cast<std::uint32_t>(result.error);
    // Only a successful memory read points body at its own buffer; the other operations reply from
    // out, which is empty unless they filled it.
    if (body.empty()) body = out;
    reply.payload_size = static_cast<std::uint32_t>(body.size());
    if (!wire::send_all(fd, wire::encode(reply)) || !wire::send_all(fd, body)) break;
  }
  // The descriptor leaves the list and is closed under one lock, so the destructor cannot shut
  // down a number that already belongs to something else.
  std::lock_guard lock(clients_mutex_);
  client_fds_.erase(std::remove(client_fds_.begin(), client_fds_.end(), fd), client_fds_.end());
  ::close(fd);
  clients_done_.notify_all();
}

}  // namespace emulator
