// Reaching, and starting, the device host of a machine root.
#include "emulator/host/host_client.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/machine/machine_root.h"
#include "platform/process/unix_address.h"

#include "emulator/core/bus.h"

// Carries calls to the device host of a machine root and starts that host when none answers. Each
// call goes through exchange(), which takes an idle connection or has connect_to_host() make one,
// sends the request, reads the reply and puts the connection back only when the reply was read to
// its end. One deadline, worked out from the request, bounds all these steps. The lock on the pool
// and the remembered time-outs is not held during socket traffic, so calls from several threads
// run side by side on connections of their own.
extern char** environ;

namespace emulator {

namespace {

constexpr int kStartTimeoutMs = 10000;
// With the 20 ms sleep after each try, the sleeps add up to about two seconds, less when the
// deadline comes first.
constexpr int kConnectAttempts = 100;

// A deadline already past gives 0, not a negative number, which poll() would take as no limit. The
// upper bound of an hour keeps the value within an int.
int remaining_ms(wire::Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 3600 * 1000));
}

// A host that is stopped with its backlog full would hold connect() for ever:
// the send time-out bounds it.
int try_connect(const std::filesystem::path& socket, wire::Deadline deadline) {
  platform::UnixAddress address;
  // A path that does not fit will not fit on the next try either, so this throws, while the other
  // failures return -1 and leave the caller free to try again.
  if (!address.assign(socket)) throw std::runtime_error("socket path unusable: " + socket.string());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // At least 1 ms, because a send time-out of zero means none at all. 1500 ms becomes 1 s and
  // 500000 microseconds.
  const int ms = std::max(remaining_ms(deadline), 1);
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const bool connected = ::connect(fd, address.get(), address.size()) == 0;
  // The connection may be pooled and outlive this call, so the limit is taken off again; later
  // transfers are given their own deadline.
  timeval none{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  if (connected) return fd;
  ::close(fd);
  return -1;
}

// Holds an exclusive flock for its scope, taken by the deadline.
class FileLock {
 public:
  FileLock(const std::filesystem::path& path, wire::Deadline deadline) {
    // O_CLOEXEC matters here: a started host that inherited this descriptor would go on holding
    // the lock after the starter had closed it.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    // flock has no time-out of its own, so the lock is tried without blocking every 5 ms until the
    // deadline.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR && errno != EWOULDBLOCK) {
        ::close(fd_);
        throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(errno));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd_);
        throw std::runtime_error("another process is starting the device host and does not finish");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Closing the descriptor gives up the lock. The file itself stays for the next starter.
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Starts the host and waits for its word: 'R' ready, 'B' another host runs.
void start_host(const std::filesystem::path& run_dir, const std::filesystem::path& program, wire::Deadline deadline) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec, but the copy made here is not, so the host keeps just this
  // one. The number must match the "3" passed after --ready-fd.
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string log = (run_dir / "usbhost.log").string();
  // The host's error output is appended to a log in the run folder, the one place to look when it
  // fails; the message below names it.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
  const std::string program_text = program.string();
  // The host is given the machine root, not the run folder: /m/run becomes --root /m.
  const std::string root_text = run_dir.parent_path().string();
  char* argv[] = {const_cast<char*>(program_text.c_str()), const_cast<char*>("--root"),
                  const_cast<char*>(root_text.c_str()), const_cast<char*>("--ready-fd"), const_cast<char*>("3"), nullptr};
  // The host outlives the program that started it: it starts with no signal
  // blocked or ignored, whatever that program had (a front end that watches
  // its signals on a thread of its own blocks them).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t every;
  sigfillset(&every);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &every);
  // The signal mask and the default set above take effect only with these flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  // posix_spawn returns the error number instead of setting errno.
  if (spawned != 0) {
    ::close(ready[0]);
    throw std::runtime_error("cannot start " + program_text + ": " + std::strerror(spawned));
  }
  // The host forks itself away at once; its first process ends here.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The parent's write end is closed by now, so a host that ends without a word shows up as end of
  // file: poll returns early, read gives 0, and that counts as no answer.
  pollfd wait_ready{ready[0], POLLIN, 0};
  char word = 0;
  const int limit = std::min(kStartTimeoutMs, remaining_ms(deadline));
  const bool answered = ::poll(&wait_ready, 1, limit) > 0 && ::read(ready[0], &word, 1) == 1;
  ::close(ready[0]);
  // 'B' is as good as 'R' here: some host has this root, and the caller goes on to connect to it.
  if (!answered || (word != 'R' && word != 'B')) {
    throw std::runtime_error("the device host did not start (see " + log + ")");
  }
}

}  // namespace

// dladdr on this function's own address finds the library or program that contains it, so a host
// installed in the same folder is preferred. The path fixed at build time is returned without a
// check that it exists.
std::filesystem::path default_host_program() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&default_host_program), &info) != 0 && info.dli_fname != nullptr) {
    const auto beside = std::filesystem::path(info.dli_fname).parent_path() / "dune9x-usbhost";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return DUNE9X_USBHOST_BUILD_PATH;
}

// Tries a plain connect first, so that only a caller who finds no host pays for the lock and the
// start. The connect is repeated under the lock because another process may have started the host
// during the wait. Returns a descriptor the caller owns, or throws.
int connect_to_host(const std::filesystem::path& run_dir, const std::filesystem::path& host_program,
                    wire::Deadline deadline) {
  const auto socket = wire::socket_path(run_dir);
  if (int fd = try_connect(socket, deadline); fd >= 0) return fd;
  // A machine root that is gone stays gone: no hardware is started for it.
  if (!std::filesystem::is_directory(run_dir.parent_path())) {
    throw std::runtime_error("no machine root at " + run_dir.parent_path().string());
  }
  // run/ is made in the root as it stands, never the root itself.
  platform::MachineRoot(run_dir.parent_path()).open_run_dir();
  // One starter at a time; whoever comes second finds the host running.
  FileLock starting(wire::start_lock_path(run_dir), deadline);
  if (int fd = try_connect(socket, deadline); fd >= 0) return fd;
  start_host(run_dir, host_program, deadline);
  for (int attempt = 0; attempt < kConnectAttempts && std::chrono::steady_clock::now() < deadline; ++attempt) {
    if (int fd = try_connect(socket, deadline); fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("cannot reach the device host at " + socket.string());
}

HostClient::HostClient(std::filesystem::path run_dir, std::filesystem::path host_program)
    : run_dir_(std::move(run_dir)), host_program_(std::move(host_program)) {}

// Closes the idle connections only. One that is out on a call belongs to exchange(), so no call
// may be running now.
HostClient::~HostClient() {
  for (int fd : idle_) ::close(fd);
}

void HostClient::forget_connections() {
  for (int fd : idle_) ::close(fd);
  idle_.clear();
}

// The lock is released before connecting, since starting a host can take seconds and would hold up
// calls that could use a pooled connection.
int HostClient::take_connection(wire::Deadline deadline) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      const int fd = idle_.back();
      idle_.pop_back();
      return fd;
    }
  }
  return connect_to_host(run_dir_, host_program_, deadline);
}

// Control commands get a fixed limit. Other calls get the device's time-out as last noted, plus a
// margin that leaves the host room to report a time-out itself: with 30 seconds noted, the
// deadline is 30 seconds and the margin from now.
wire::Deadline HostClient::deadline_for(const wire::RequestHeader& request) {
  const auto now = std::chrono::steady_clock::now();
  if (request.op == wire::Op::kControl) return now + kControlLimit;
  std::uint32_t seconds = kDefaultTimeoutSeconds;
  {
    std::lock_guard lock(mutex_);
    if (auto it = timeouts_.find(request.handle); it != timeouts_.end()) seconds = it->second;
  }
  return now + std::chrono::seconds(seconds) + kCallMargin;
}

// Remembers what this client last set or read for the handle. A time-out changed by another
// process is not known here until a call reads it.
void HostClient::note_timeout(std::int32_t handle, std::uint32_t seconds) {
  std::lock_guard lock(mutex_);
  timeouts_[handle] = seconds == 0 ? kDefaultTimeoutSeconds : seconds;
}

// Only for a connection whose last reply was read completely: bytes left in it would be taken for
// the header of the next reply.
void HostClient::give_back(int fd) {
  std::lock_guard lock(mutex_);
  idle_.push_back(fd);
}

CallResult HostClient::call(const wire::RequestHeader& request, std::span<const std::uint8_t> payload,
                            std::vector<std::uint8_t>* reply_payload, std::uint32_t* value) {
  return exchange(request, payload, reply_payload, nullptr, nullptr, value);
}

// The reply goes straight into the caller's buffer with no vector between. The count in received
// has meaning only when the call succeeds.
CallResult HostClient::call_into(const wire::RequestHeader& request, std::span<std::uint8_t> into,
                                 std::size_t& received) {
  return exchange(request, {}, nullptr, &into, &received, nullptr);
}

CallResult HostClient::exchange(const wire::RequestHeader& request, std::span<const std::uint8_t> payload,
                                std::vector<std::uint8_t>* reply_payload, std::span<std::uint8_t>* into,
                                std::size_t* received, std::uint32_t* value) {
  // Every call ends by its deadline, whatever the host does: a host that is
  // stopped or stuck is a time-out, and the next call tries afresh.
  const wire::Deadline deadline = deadline_for(request);
  int fd = -1;
  try {
    fd = take_connection(deadline);
  } catch (const std::exception&) {
    // The exception carries no error number, so the clock decides: past the deadline it is a
    // time-out, before it an I/O error.
    return CallResult::failure(std::chrono::steady_clock::now() >= deadline ? ETIMEDOUT : EIO);
  }
  wire::RequestHeader header = request;
  // The size comes from the payload itself; whatever the caller left in this field is overwritten.
  header.payload_size = static_cast<std::uint32_t>(payload.size());
  std::array<std::uint8_t, wire::kReplyHeaderSize> head{};
  bool ok = wire::send_all(fd, wire::encode(header), deadline) && wire::send_all(fd, payload, deadline) &&
            wire::receive_all(fd, head, deadline);
  wire::ReplyHeader reply{};
  std::vector<std::uint8_t> body;
  if (ok) {
    reply = wire::decode_reply(head);
    // Checked before the resize below, so a wrong size in the header cannot ask for a huge buffer.
    ok = reply.payload_size <= wire::kMaxPayload;
    if (ok && into != nullptr && reply.payload_size <= into->size()) {
      ok = wire::receive_all(fd, into->first(reply.payload_size), deadline);
      *received = reply.payload_size;
    } else if (ok) {
      // A reply too large for the caller's buffer is still read to its end, which leaves the
      // connection ready for reuse. With room for 512 bytes and a reply of 600, all 600 are read
      // and the call fails with EIO.
      body.resize(reply.payload_size);
      ok = wire::receive_all(fd, body, deadline);
      if (into != nullptr && ok) {
        give_back(fd);
        return CallResult::failure(EIO);  // more than the caller has room for
      }
    }
  }
  if (!ok) {
    // The host went away, broke the protocol or did not answer in time; the
    // connection is in an unknown state and goes.
    const int error = errno == ETIMEDOUT ? ETIMEDOUT : EIO;
    ::close(fd);
    return CallResult::failure(error);
  }
  give_back(fd);
  // Noted only after the host accepted it, as a refused value must not change later deadlines.
  if (reply.ok != 0 && request.op == wire::Op::kTimeoutSet) note_timeout(request.handle, request.arg0);
  if (reply.ok != 0 && request.op == wire::Op::kTimeoutGet) note_timeout(request.handle, reply.value);
  if (reply_payload != nullptr) *reply_payload = std::move(body);
  if (value != nullptr) *value = reply.value;
  // A refusal by the host keeps the error number it sent, unlike the failures above, which are
  // this side's own.
  return reply.ok != 0 ? CallResult::success() : CallResult::failure(static_cast<int>(reply.error));
}

CallResult HostClient::control(const std::string& command, std::string& reply) {
  wire::RequestHeader request;
  request.op = wire::Op::kControl;
  std::vector<std::uint8_t> body;
  const CallResult result =
      call(request, std::span(reinterpret_cast<const std::uint8_t*>(command.data()), command.size()), &body);
  // Filled on failure too, since the host sends the reason for a refused command as the payload.
  // It is empty when no reply arrived.
  reply.assign(body.begin(), body.end());
  return result;
}

}  // namespace emulator
