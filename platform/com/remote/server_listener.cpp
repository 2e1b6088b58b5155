// The listener thread of a local server: accepts connections, checks who
// they come from, reads one frame at a time from each and queues it for the
// loop thread, notices closed connections, and ends the server after idling.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/com/remote/local_activation.h"
#include "platform/com/remote/protocol.h"
#include "platform/com/remote/server_state.h"

namespace platform::remote {

namespace {

// At most this many refused connections wait for their first frame, to be
// told why; more are closed at once.
constexpr std::size_t kMaxRefusedWaiting = 16;
constexpr std::uint32_t kConnectionEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
// While a connection's call is served: its client's going alone, so that the
// server learns of it without waiting for the call's end.
constexpr std::uint32_t kGoneEvents = EPOLLRDHUP | EPOLLONESHOT;

void watch(int epoll, int fd, std::uint32_t events, int op = EPOLL_CTL_ADD) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  ::epoll_ctl(epoll, op, fd, &event);
}

// Arms the idle timer for `after_ms` (the idle time-out unless told), or
// disarms it.
void set_idle_timer(LocalServer::State& state, bool armed, std::uint32_t after_ms = 0) {
  if (state.options.idle_timeout_ms == kInfinite || !state.idle_timer.valid()) return;
  if (after_ms == 0) after_ms = state.options.idle_timeout_ms;
  itimerspec spec{};
  if (armed) {
    spec.it_value.tv_sec = after_ms / 1000;
    spec.it_value.tv_nsec = static_cast<long>(after_ms % 1000) * 1000000L;
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
  }
  ::timerfd_settime(state.idle_timer.get(), 0, &spec, nullptr);
}

// A refused caller's first request is answered E_ACCESSDENIED, then closed.
void answer_refused(int fd, const std::vector<std::uint8_t>& frame) {
  WireReader reader(frame);
  std::uint32_t call_id = 0;
  reader.u32(call_id);
  WireWriter reply;
  reply.u32(call_id);
  reply.i32(E_ACCESSDENIED);
  send_frame(fd, reply.bytes(), Clock::now() + std::chrono::milliseconds(100));
}

class Listener {
 public:
  explicit Listener(LocalServer::State& state) : state_(state) {}

  void run() {
    // The client whose activation started this server connects as soon as
    // it sees the socket, within its activation time-out: until the first
    // connection the server waits at least that long, or it could end
    // before its starter reached it.
    set_idle_timer(state_, state_.connections.empty(),
                   std::max(state_.options.idle_timeout_ms, activation_timeout_ms()));
    epoll_event events[32];
    for (;;) {
      int count = ::epoll_wait(state_.epoll.get(), events, 32, -1);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return;
      for (int i = 0; i < count; ++i) {
        int fd = events[i].data.fd;
        if (fd == state_.stop_listener.get()) return;
        if (fd == state_.listener.get()) {
          accept_all();
        } else if (fd == state_.resume_listener.get()) {
          std::uint64_t count = 0;
          if (::read(fd, &count, sizeof count) < 0) continue;
          if (state_.listener_paused.exchange(false, std::memory_order_acq_rel) && state_.listener.valid()) {
            watch(state_.epoll.get(), state_.listener.get(), EPOLLIN, EPOLL_CTL_MOD);
          }
        } else if (fd == state_.idle_timer.get()) {
          std::uint64_t expirations = 0;
          if (::read(fd, &expirations, sizeof expirations) < 0) continue;
          if (state_.connections.empty()) {
            end_after_idling();
            return;
          }
        } else if ((events[i].events & EPOLLIN) == 0) {
          client_gone_in_call(fd);
        } else {
          read_from(fd);
        }
      }
    }
  }

 private:
  void accept_all() {
    for (;;) {
      int fd = ::accept4(state_.listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors: stop waking for the listener (it would wake
          // at once, again and again) until a connection closes.
          watch(state_.epoll.get(), state_.listener.get(), 0, EPOLL_CTL_MOD);
          state_.listener_paused.store(true, std::memory_order_release);
        }
        return;  // EAGAIN: all taken
      }
      auto connection = std::make_shared<Connection>();
      connection->fd.reset(fd);
      size_for_frames(fd, kMaxFrameBytes);
      std::optional<PeerCredentials> peer = peer_credentials(fd);
      if (!peer || !peer_allowed(*peer)) {
        if (refused_.size() >= kMaxRefusedWaiting) continue;  // closed with `connection`
        refused_.emplace(fd, std::move(connection));
        watch(state_.epoll.get(), fd, kConnectionEvents);
        continue;
      }
      connection->peer = std::move(*peer);
      if (state_.connections.empty()) set_idle_timer(state_, false);
      state_.connections.emplace(fd, std::move(connection));
      watch(state_.epoll.get(), fd, kConnectionEvents);
    }
  }

  // The client of a call being served went: told now; the loop thread's
  // rearm after the call sees the close and releases the object as usual.
  void client_gone_in_call(int fd) {
    if (auto found = state_.connections.find(fd); found != state_.connections.end()) {
      found->second->departure->depart();
    }
  }

  void read_from(int fd) {
    if (auto refused = refused_.find(fd); refused != refused_.end()) {
      std::vector<std::uint8_t> frame;
      if (receive_frame_now(fd, kMaxFrameBytes, frame) == IoResult::kTimedOut) {
        watch(state_.epoll.get(), fd, kConnectionEvents, EPOLL_CTL_MOD);
        return;
      }
      answer_refused(fd, frame);
      ::epoll_ctl(state_.epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
      refused_.erase(refused);
      return;
    }
    auto found = state_.connections.find(fd);
    if (found == state_.connections.end()) return;
    ServerEvent event;
    event.connection = found->second;
    switch (receive_frame_now(fd, kMaxFrameBytes, event.frame)) {
      case IoResult::kOk:
        // Before the post: the loop thread's rearm after the call must come last.
        watch(state_.epoll.get(), fd, kGoneEvents, EPOLL_CTL_MOD);
        state_.post(std::move(event));
        return;
      case IoResult::kTooLarge:
        event.kind = ServerEvent::Kind::kTooLarge;
        state_.post(std::move(event));
        return;
      case IoResult::kTimedOut:
        state_.rearm(*found->second);
        return;
      default:
        break;
    }
    // Closed: the object's final release follows on the loop thread, maybe
    // behind other clients' calls; what must not wait for it acts now.
    found->second->departure->depart();
    ::epoll_ctl(state_.epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    event.kind = ServerEvent::Kind::kClosed;
    event.frame.clear();
    state_.connections.erase(found);
    state_.post(std::move(event));
    if (state_.connections.empty()) set_idle_timer(state_, true);
  }

  void end_after_idling() {
    close_listener(state_);
    refused_.clear();
    state_.idle_ended.store(true, std::memory_order_release);
    post_thread_message(state_.loop_thread, kWmQuit, 0, 0);
  }

  LocalServer::State& state_;
  std::map<int, std::shared_ptr<Connection>> refused_;
};

}  // namespace

void run_listener(LocalServer::State& state) { Listener(state).run(); }

void close_listener(LocalServer::State& state) {
  if (!state.listener.valid()) return;
  // The path is this server's while it holds the serving lock: free both,
  // path first, so the next server binds a fresh socket.
  ::epoll_ctl(state.epoll.get(), EPOLL_CTL_DEL, state.listener.get(), nullptr);
  ::unlink(state.paths.socket.c_str());
  state.listener.reset();
  state.serving_lock.reset();
}

void LocalServer::State::post(ServerEvent event) {
  {
    std::lock_guard<std::mutex> hold(queue_mutex);
    queue.push_back(std::move(event));
  }
  if (!wake_posted.exchange(true, std::memory_order_acq_rel)) {
    if (post_thread_message(loop_thread, kServerWakeMessage, reinterpret_cast<std::uintptr_t>(this), 0) !=
        kErrorSuccess) {
      wake_posted.store(false, std::memory_order_release);
    }
  }
}

void LocalServer::State::rearm(const Connection& connection) {
  watch(epoll.get(), connection.fd.get(), kConnectionEvents, EPOLL_CTL_MOD);
}

}  // namespace platform::remote
