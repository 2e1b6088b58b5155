// Client side of local-server activation.
#include "platform/com/remote/local_activation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/remote/call_channel.h"
#include "platform/com/remote/call_deadline.h"
#include "platform/com/remote/marshalers.h"
#include "platform/com/remote/protocol.h"
#include "platform/com/remote/server_paths.h"
#include "platform/process/command_line.h"
#include "platform/com/class_registry.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"

namespace platform::remote {

namespace {

constexpr std::uint32_t kDefaultActivationTimeoutMs = 30000;
// Starts after a server closed under the client: enough for one idling out.
constexpr int kActivationAttempts = 3;

// A program serves clients of either bitness: a 64-bit client finds a 32-bit
// server's class in the 32-bit view, and the other way round.
constexpr RegSam kClassViews[] = {RegSam{0}, kKeyWow64_64Key, kKeyWow64_32Key};

std::optional<std::string> local_server_command(const CLSID& clsid) {
  for (RegSam view : kClassViews) {
    if (std::optional<std::string> command = class_server_entry(clsid, "LocalServer32", view)) return command;
  }
  return std::nullopt;
}

// The service that serves the class: HKCR\AppID\{its AppID}\LocalService.
// The class's AppID value is found in either view, as its LocalServer32 is;
// the AppID key itself is shared by both views.
std::optional<std::string> local_service(const CLSID& clsid) {
  for (RegSam view : kClassViews) {
    RegistryKey class_key;
    std::string app_id;
    if (RegistryKey::predefined(RootKey::ClassesRoot)
                .open("CLSID\\" + to_string(clsid), kKeyQueryValue | view, class_key) != kErrorSuccess ||
        class_key.get_string("AppID", app_id) != kErrorSuccess || app_id.empty()) {
      continue;
    }
    RegistryKey app_key;
    std::string service;
    if (RegistryKey::predefined(RootKey::ClassesRoot).open("AppID\\" + app_id, kKeyQueryValue, app_key) != kErrorSuccess ||
        app_key.get_string("LocalService", service) != kErrorSuccess || service.empty()) {
      return std::nullopt;
    }
    return service;
  }
  return std::nullopt;
}

HRESULT connect_failure(int error) {
  if (error == EACCES || error == EPERM) return E_ACCESSDENIED;
  if (error == ETIMEDOUT) return RPC_E_TIMEOUT;
  if (error == ENAMETOOLONG) return HRESULT_FROM_WIN32(kErrorFilenameExcedRange);
  return S_FALSE;  // nobody listens
}

// Waits until the server listens at `paths.socket`, the child ends, or the
// deadline passes. The socket appears by a rename into run/com/, which
// inotify reports; the short poll step notices a child that ended.
HRESULT wait_for_listener(const ServerPaths& paths, const std::function<bool()>& server_gone, Deadline deadline,
                          UniqueFd& connection) {
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch.valid()) ::inotify_add_watch(watch.get(), paths.socket.parent_path().c_str(), IN_MOVED_TO | IN_CREATE);
  for (;;) {
    connection = connect_seqpacket(paths.socket, deadline);
    if (connection.valid()) return S_OK;
    HRESULT refused = connect_failure(errno);
    if (refused != S_FALSE) return refused;
    if (server_gone()) return CO_E_SERVER_EXEC_FAILURE;
    if (Clock::now() >= deadline) return CO_E_SERVER_EXEC_FAILURE;
    int step = std::min(remaining_ms(deadline), 50);
    if (watch.valid()) {
      pollfd ready{watch.get(), POLLIN, 0};
      if (::poll(&ready, 1, step) > 0) {
        char drain[4096];
        while (::read(watch.get(), drain, sizeof drain) > 0) {
        }
      }
    } else {
      ::poll(nullptr, 0, step);
    }
  }
}

// Where the class's server listens and, for a per-user server, the session
// it is started in.
struct ServerPlace {
  ServerPaths paths;
  std::optional<SessionId> session;
};

// Connects to the class's server, starting it when nobody listens.
HRESULT connect_or_start(const CLSID& clsid, const ServerPlace& place, Deadline deadline, UniqueFd& connection) {
  const ServerPaths& paths = place.paths;
  connection = connect_seqpacket(paths.socket, deadline);
  if (connection.valid()) return S_OK;
  HRESULT refused = connect_failure(errno);
  if (refused != S_FALSE) return refused;

  // A service runs in its own session, never in a user's.
  std::optional<std::string> service = place.session ? std::nullopt : local_service(clsid);
  std::optional<std::string> command = local_server_command(clsid);
  if (!command && !service) return REGDB_E_CLASSNOTREG;
  MachineRoot root = MachineRoot::current();
  Win32Error folder = prepare_server_folder(root, place.session);
  if (folder != kErrorSuccess) return HRESULT_FROM_WIN32(folder);
  UniqueFd starter = take_file_lock(paths.start_lock, deadline);
  if (!starter.valid()) return errno == ETIMEDOUT ? CO_E_SERVER_EXEC_FAILURE : E_ACCESSDENIED;

  // Another starter may have finished while this one waited for the lock.
  connection = connect_seqpacket(paths.socket, deadline);
  if (connection.valid()) return S_OK;
  if (service) {
    // A class of a service: the service manager starts it (it may be
    // starting already), and it registers its class object when it runs.
    Win32Error started = start_service(*service);
    if (started != kErrorSuccess && started != kErrorServiceAlreadyRunning) return CO_E_SERVER_EXEC_FAILURE;
    const std::string name = *service;
    return wait_for_listener(
        paths,
        [&name] {
          ServiceStatus status;
          return query_service_status(name, status) != kErrorSuccess || status.current_state == kServiceStopped;
        },
        deadline, connection);
  }
  // The server outlives this client: it gets no input or output of the
  // client's, so no pipe a caller reads to its end stays open through it.
  // Its standard error stays, for what a crashing server has to say.
  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  SpawnOptions options;
  if (null_device.valid()) options.stdin_fd = options.stdout_fd = null_device.get();
  std::string command_line = *command;
  if (place.session) {
    // Started by activation in a session, as COM starts a per-user server.
    options.session = *place.session;
    command_line += " -Embedding";
  }
  // COM's activation starts the registered server itself, unredirected by
  // the client's bitness.
  SpawnResult spawned = spawn_command_line(command_line, options, Bitness::X64);
  if (!spawned.process) return CO_E_SERVER_EXEC_FAILURE;
  Process& child = *spawned.process;
  return wait_for_listener(
      paths, [&child] { return child.wait(0) == WaitResult::Signaled; }, deadline, connection);
}

HRESULT create_instance_at(const CLSID& clsid, const IID& iid, const ServerPlace& place, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  std::optional<Marshaler> marshaler = find_marshaler(iid);
  if (!marshaler || marshaler->make_proxy == nullptr) {
    // Nothing is started for an interface no proxy can carry.
    return local_server_command(clsid) ? E_NOINTERFACE : REGDB_E_CLASSNOTREG;
  }

  // A caller's own bound (call_deadline.h) holds for the activation too.
  Deadline deadline = scoped_call_deadline_from_now().value_or(Clock::now() +
                                                               std::chrono::milliseconds(activation_timeout_ms()));
  HRESULT hr = CO_E_SERVER_EXEC_FAILURE;
  for (int attempt = 0; attempt < kActivationAttempts; ++attempt) {
    UniqueFd connection;
    hr = connect_or_start(clsid, place, deadline, connection);
    if (FAILED(hr)) return hr;
    auto channel = std::make_shared<CallChannel>(std::move(connection));
    WireWriter request;
    request.guid(clsid);
    request.guid(iid);
    HRESULT created = E_FAIL;
    std::vector<std::uint8_t> outs;
    hr = channel->call_until(kCreateInstanceMethod, request, deadline, &created, &outs);
    // A server that closed before answering was idling out: start again.
    if (hr == RPC_S_SERVER_UNAVAILABLE_HR) continue;
    if (FAILED(hr)) return hr;
    if (FAILED(created)) return created;
    return marshaler->make_proxy(std::move(channel), object);
  }
  return hr;
}

}  // namespace

std::uint32_t activation_timeout_ms() {
  return timeout_from_environment("DUNE9X_COM_ACTIVATION_TIMEOUT_MS", kDefaultActivationTimeoutMs);
}

HRESULT create_local_instance(const CLSID& clsid, const IID& iid, void** object) {
  return create_instance_at(clsid, iid, ServerPlace{server_paths(MachineRoot::current(), clsid), std::nullopt}, object);
}

HRESULT create_instance_in_session(SessionId session, const CLSID& clsid, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Only the session of the user at the console has a desktop to start in.
  if (session == kNoSession || session != console_user_session()) return HRESULT_FROM_WIN32(kErrorNoSuchLogonSession);
  return create_instance_at(clsid, iid, ServerPlace{server_paths(MachineRoot::current(), clsid, session), session},
                            object);
}

}  // namespace platform::remote
