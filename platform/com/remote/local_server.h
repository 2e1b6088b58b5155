// The server half of local-server activation. A program that serves a class
// registers its class object for CLSCTX_LOCAL_SERVER, starts a LocalServer
// for the class, and runs its message loop, handing every message to
// dispatch(): the calls of all clients then run one at a time on that loop's
// thread, as in an apartment.
//
// Each client connection carries one object: the first request creates it
// through the class object, later ones call it through the interface's stub,
// and the connection's close (also a client's death) releases it on the
// loop thread. The caller's identity comes from the kernel (SO_PEERCRED);
// only root and the server's user, the machine root's owner, may call.
// Frames that are truncated, unknown or too large get an error reply and the
// connection goes on. After its last connection the server waits the idle
// time-out, stops listening and posts WM_QUIT to the loop thread; before its
// first, it waits at least the activation time-out, the time the client
// that started it may take to connect.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/process/process.h"
#include "platform/sync/message_queue.h"

namespace platform::remote {

struct LocalServerOptions {
  // Milliseconds after the last connection closed until the server ends
  // itself; kInfinite: it never does.
  std::uint32_t idle_timeout_ms = 5000;
  // A per-user server: it serves in this process's session only, where
  // create_instance_in_session finds and starts it.
  bool in_session = false;
};

class LocalServer {
 public:
  // Starts serving `clsid` on the calling thread's message loop. Fails with
  // CO_E_OBJNOTREG when no class object is registered for it, or with the
  // error of the socket or lock (another live server of the class holds
  // the class past the activation time-out: CO_E_SERVER_EXEC_FAILURE).
  static std::unique_ptr<LocalServer> start(const CLSID& clsid, const LocalServerOptions& options, HRESULT* result);

  // Stops listening, then releases every object still held, on this thread.
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Serves the requests waiting when `message` is the server's wake-up;
  // false for any other message, which the loop handles itself.
  bool dispatch(const Message& message);
  // Serves the requests waiting whether or not their wake-up came (a message
  // pump nested in a call on the loop thread serves them through the wake-up
  // it dispatches; one that does not dispatch drops it). Loops call it
  // before each wait.
  void drain();

  // True once the server ended itself after idling (WM_QUIT is then posted).
  bool idle_ended() const;

  struct State;

 private:
  explicit LocalServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A message loop for a program whose thread only serves: runs until WM_QUIT
// and returns its exit code (the wparam).
std::uint32_t run_local_server_loop(LocalServer& server);

}  // namespace platform::remote
