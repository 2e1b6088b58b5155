// What the two threads of a local server share: the listener thread accepts
// connections and reads their frames; the loop thread creates, calls and
// releases the objects. Requests pass from one to the other through a queue
// and a wake-up message.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/remote/call_context.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/remote/marshalers.h"
#include "platform/com/remote/peer_identity.h"
#include "platform/com/remote/server_paths.h"

namespace platform::remote {

// The message that wakes the loop thread for queued requests.
inline constexpr std::uint32_t kServerWakeMessage = kWmUser + 0x3C01;

struct Connection {
  UniqueFd fd;
  PeerCredentials peer;
  // Told by the listener thread the moment the connection closes.
  std::shared_ptr<ClientDeparture> departure = std::make_shared<ClientDeparture>();
  // Loop thread only.
  ComPtr<IUnknown> object;
  std::unique_ptr<InterfaceStub> stub;
  bool created = false;
  // A call of this connection runs (other connections' calls may run
  // inside it, in a nested message pump), and its client left meanwhile.
  bool in_call = false;
  bool closed_in_call = false;
};

struct ServerEvent {
  enum class Kind { kRequest, kTooLarge, kClosed };
  Kind kind = Kind::kRequest;
  std::shared_ptr<Connection> connection;
  std::vector<std::uint8_t> frame;  // kTooLarge: its first bytes
};

struct LocalServer::State {
  CLSID clsid;
  LocalServerOptions options;
  ServerPaths paths;
  MachineRoot root;
  std::uint32_t loop_thread = 0;

  UniqueFd serving_lock;
  UniqueFd listener;
  UniqueFd epoll;
  UniqueFd stop_listener;  // eventfd: the listener thread ends
  UniqueFd idle_timer;     // timerfd
  // eventfd: a connection's descriptor was closed while the listener was
  // paused for want of descriptors.
  UniqueFd resume_listener;
  std::atomic<bool> listener_paused{false};

  std::mutex queue_mutex;
  std::deque<ServerEvent> queue;
  std::atomic<bool> wake_posted{false};
  std::atomic<bool> idle_ended{false};

  // Listener thread only (the loop thread takes them over after the join).
  std::map<int, std::shared_ptr<Connection>> connections;
  std::thread listener_thread;

  // Loop thread: the server's wake-up dispatched by a message pump nested in
  // a call (a call waiting for a device lock) serves the other connections,
  // the lock holder's among them, as an apartment does.
  std::optional<ThreadMessageReceiver> wake_receiver;

  explicit State(MachineRoot machine) : root(std::move(machine)) {}

  void post(ServerEvent event);
  // Lets the listener read the connection's next frame.
  void rearm(const Connection& connection);
};

// The listener thread's body.
void run_listener(LocalServer::State& state);
// Stops listening at the socket path and frees it for the next server.
void close_listener(LocalServer::State& state);

}  // namespace platform::remote
