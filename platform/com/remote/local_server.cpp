// The loop-thread half of a local server: starting it, and creating,
// calling and releasing the objects of its connections.
#include "platform/com/remote/local_server.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

#include <cerrno>

#include "platform/com/class_registry.h"
#include "platform/com/remote/call_channel.h"
#include "platform/com/remote/call_context.h"
#include "platform/com/remote/local_activation.h"
#include "platform/com/remote/protocol.h"
#include "platform/com/remote/server_state.h"

namespace platform::remote {

namespace {

// How long a reply may wait for room in a client's socket. A client that
// waits for each reply always has room; one that sends without reading
// would hold every other client up, and loses its connection instead.
constexpr std::chrono::milliseconds kReplyDeadline{1000};

HRESULT errno_result(int error) {
  if (error == EACCES || error == EPERM) return E_ACCESSDENIED;
  if (error == ENAMETOOLONG) return HRESULT_FROM_WIN32(kErrorFilenameExcedRange);
  if (error == ENOMEM || error == ENOBUFS) return E_OUTOFMEMORY;
  return E_FAIL;
}

void add_to_epoll(int epoll, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}

HRESULT create_object(const CLSID& served, Connection& connection, WireReader& arguments) {
  if (connection.created) return E_UNEXPECTED;
  GUID clsid;
  IID iid;
  if (!arguments.guid(clsid) || !arguments.guid(iid) || !arguments.at_end()) return RPC_X_BAD_STUB_DATA_HR;
  if (clsid != served) return REGDB_E_CLASSNOTREG;
  std::optional<Marshaler> marshaler = find_marshaler(iid);
  if (!marshaler || marshaler->make_stub == nullptr) return E_NOINTERFACE;
  // A class object revoked since means the program is on its way out.
  ComPtr<IClassFactory> factory = registered_class_object(clsid, CLSCTX_LOCAL_SERVER).query<IClassFactory>();
  if (!factory) return CO_E_SERVER_STOPPING;
  CallerScope caller(connection.peer.identity, connection.departure);
  void* created = nullptr;
  HRESULT hr = factory->CreateInstance(nullptr, iid, &created);
  if (FAILED(hr)) return hr;
  if (created == nullptr) return E_UNEXPECTED;
  ComPtr<IUnknown> object = ComPtr<IUnknown>::attach(static_cast<IUnknown*>(created));
  std::unique_ptr<InterfaceStub> stub = marshaler->make_stub(object.get());
  if (!stub) return E_NOINTERFACE;
  connection.object = std::move(object);
  connection.stub = std::move(stub);
  connection.created = true;
  return S_OK;
}

void release_object(Connection& connection) {
  CallerScope caller(connection.peer.identity, connection.departure);
  connection.stub.reset();
  connection.object.reset();
}

void send_reply(Connection& connection, std::uint32_t call_id, HRESULT hr, const WireWriter& outs) {
  WireWriter reply;
  reply.u32(call_id);
  if (outs.bytes().size() > kMaxFrameBytes - kReplyHeaderBytes) {
    reply.i32(RPC_X_BAD_STUB_DATA_HR);
  } else {
    reply.i32(hr);
    reply.raw(outs.bytes());
  }
  if (send_frame(connection.fd.get(), reply.bytes(), Clock::now() + kReplyDeadline) != IoResult::kOk) {
    // A client that takes no replies loses its connection (and its object).
    ::shutdown(connection.fd.get(), SHUT_RDWR);
  }
}

void serve_request(LocalServer::State& state, Connection& connection, const std::vector<std::uint8_t>& frame) {
  WireReader reader(frame);
  std::uint32_t call_id = 0;
  std::uint16_t method = 0;
  WireWriter outs;
  HRESULT hr = RPC_X_BAD_STUB_DATA_HR;
  if (reader.u32(call_id) && reader.u16(method)) {
    if (method == kCreateInstanceMethod) {
      hr = create_object(state.clsid, connection, reader);
    } else if (!connection.stub) {
      hr = CO_E_OBJNOTCONNECTED;
    } else {
      CallerScope caller(connection.peer.identity, connection.departure);
      try {
        hr = connection.stub->invoke(method, reader, outs);
      } catch (...) {
        hr = RPC_E_SERVERFAULT;
        outs.bytes().clear();
      }
    }
  }
  send_reply(connection, call_id, hr, outs);
}

void close_connection(LocalServer::State& state, ServerEvent& event) {
  release_object(*event.connection);
  event.connection.reset();  // closes the descriptor
  if (state.listener_paused.load(std::memory_order_acquire)) {
    std::uint64_t one = 1;
    if (::write(state.resume_listener.get(), &one, sizeof one) < 0) {
      // Only an overflowing count fails, and a waiting wake-up is there already.
    }
  }
}

void handle(LocalServer::State& state, ServerEvent& event) {
  Connection& connection = *event.connection;
  switch (event.kind) {
    case ServerEvent::Kind::kClosed:
      // Its own call still runs further down this thread (this is a nested
      // pump): the object goes once that call has returned.
      if (connection.in_call) {
        connection.closed_in_call = true;
        return;
      }
      close_connection(state, event);
      return;
    case ServerEvent::Kind::kTooLarge: {
      WireReader reader(event.frame);
      std::uint32_t call_id = 0;
      reader.u32(call_id);
      send_reply(connection, call_id, RPC_X_BAD_STUB_DATA_HR, WireWriter());
      break;
    }
    case ServerEvent::Kind::kRequest:
      connection.in_call = true;
      serve_request(state, connection, event.frame);
      connection.in_call = false;
      if (connection.closed_in_call) {
        close_connection(state, event);
        return;
      }
      break;
  }
  state.rearm(connection);
}

// Takes the next queued event; false when there is none.
bool next_event(LocalServer::State& state, ServerEvent& out) {
  std::lock_guard<std::mutex> hold(state.queue_mutex);
  if (state.queue.empty()) return false;
  out = std::move(state.queue.front());
  state.queue.pop_front();
  return true;
}

// Serves every queued request. A call handled here may wait with a message
// pump, which serves the requests that come meanwhile (a nested drain); the
// flag is cleared again after each drain that handled something, so it
// never stays set without a wake on its way.
void drain_queue(LocalServer::State& state) {
  for (bool handled = true; handled;) {
    state.wake_posted.store(false, std::memory_order_release);
    handled = false;
    ServerEvent event;
    while (next_event(state, event)) {
      handle(state, event);
      handled = true;
    }
  }
}

}  // namespace

LocalServer::LocalServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<LocalServer> LocalServer::start(const CLSID& clsid, const LocalServerOptions& options,
                                                HRESULT* result) {
  HRESULT ignored = S_OK;
  HRESULT& hr = result != nullptr ? *result : ignored;
  hr = S_OK;
  if (!registered_class_object(clsid, CLSCTX_LOCAL_SERVER)) {
    hr = CO_E_OBJNOTREG;
    return nullptr;
  }
  auto state = std::make_unique<State>(MachineRoot::current());
  state->clsid = clsid;
  state->options = options;
  std::optional<SessionId> session;
  if (options.in_session) session = current_session_id();
  state->paths = server_paths(state->root, clsid, session);
  if (Win32Error error = prepare_server_folder(state->root, session); error != kErrorSuccess) {
    hr = HRESULT_FROM_WIN32(error);
    return nullptr;
  }
  // A server of this class still on its way out frees the socket soon.
  state->serving_lock =
      take_file_lock(state->paths.serving_lock, Clock::now() + std::chrono::milliseconds(activation_timeout_ms()));
  if (!state->serving_lock.valid()) {
    hr = errno == ETIMEDOUT ? CO_E_SERVER_EXEC_FAILURE : errno_result(errno);
    return nullptr;
  }
  state->listener = listen_seqpacket(state->paths.socket);
  if (!state->listener.valid()) {
    hr = errno_result(errno);
    return nullptr;
  }
  state->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
  state->stop_listener.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  state->idle_timer.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  state->resume_listener.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->epoll.valid() || !state->stop_listener.valid() || !state->idle_timer.valid() ||
      !state->resume_listener.valid()) {
    hr = errno_result(errno);
    close_listener(*state);
    return nullptr;
  }
  for (int fd : {state->listener.get(), state->stop_listener.get(), state->idle_timer.get(),
                 state->resume_listener.get()}) {
    add_to_epoll(state->epoll.get(), fd);
  }
  ensure_message_queue();
  state->loop_thread = message_thread_id();
  State* raw = state.get();
  state->wake_receiver.emplace([raw](const Message& message) {
    if (message.message != kServerWakeMessage || message.wparam != reinterpret_cast<std::uintptr_t>(raw)) return false;
    drain_queue(*raw);
    return true;
  });
  state->listener_thread = std::thread([raw] { run_listener(*raw); });
  return std::unique_ptr<LocalServer>(new LocalServer(std::move(state)));
}

LocalServer::~LocalServer() {
  State& state = *state_;
  state.wake_receiver.reset();
  if (state.listener_thread.joinable()) {
    std::uint64_t one = 1;
    if (::write(state.stop_listener.get(), &one, sizeof one) < 0) {
      // An eventfd write only fails on overflow, which a single stop can't reach.
    }
    state.listener_thread.join();
  }
  close_listener(state);
  // Every object goes on this thread: first those whose client left, then the rest.
  ServerEvent event;
  while (next_event(state, event)) {
    if (event.kind == ServerEvent::Kind::kClosed) release_object(*event.connection);
  }
  for (auto& [fd, connection] : state.connections) release_object(*connection);
  state.connections.clear();
}

bool LocalServer::dispatch(const Message& message) {
  if (message.message != kServerWakeMessage || message.wparam != reinterpret_cast<std::uintptr_t>(state_.get())) {
    return false;
  }
  drain();
  return true;
}

void LocalServer::drain() { drain_queue(*state_); }

bool LocalServer::idle_ended() const { return state_->idle_ended.load(std::memory_order_acquire); }

std::uint32_t run_local_server_loop(LocalServer& server) {
  Message message;
  while (get_message(message)) {
    if (!server.dispatch(message)) dispatch_message(message);
    server.drain();
  }
  return static_cast<std::uint32_t>(message.wparam);
}

}  // namespace platform::remote
