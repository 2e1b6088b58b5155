// The service dispatcher: ServiceMain's thread, the control socket, status
// reports and the handler's calls on the dispatcher's own thread.
#include "platform/service/service_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/base/little_endian.h"
#include "platform/com/remote/peer_identity.h"
#include "platform/com/remote/seqpacket.h"
#include "platform/devices/device_broadcast.h"
#include "platform/devices/device_notifications.h"
#include "platform/process/process.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/text/case_fold.h"
#include "platform/text/last_error.h"

namespace platform {

namespace {

// At most this many connections wait for their request; more push out the oldest.
constexpr std::size_t kMaxWaitingConnections = 32;
// Replies are sent on the dispatcher's thread, so this bounds how long a client that does not read
// can hold up other controls.
constexpr std::uint32_t kReplyTimeoutMs = 1000;
constexpr int kRootGoneRetryMs = 1000;
constexpr int kRootLookMs = 2000;
// A service of a removed root that has not stopped by then (starting
// still, or stuck) ends all the same: nothing can reach it any more.
constexpr auto kRootGoneEndAfter = std::chrono::seconds(10);

// The process's one dispatcher, and the pipe its signal handler writes to.
std::mutex g_dispatcher_mutex;
// Points to a local of run_service_dispatcher, which sets and clears it under the mutex above.
ServiceDispatcher* g_dispatcher = nullptr;
// Atomic because a signal handler must not take a lock; -1 means no pipe.
std::atomic<int> g_signal_pipe{-1};

// Runs in signal context, so it only writes the signal's number as one byte; take_signals does the
// real work later on the dispatcher's thread.
void on_signal(int signal_number) {
  const int fd = g_signal_pipe.load();
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
}

// The manager's rules for a control before the service's handler sees it.
Win32Error admit(std::uint32_t control, const ServiceStatus& status) {
  if (status.current_state == kServiceStopped) return kErrorServiceNotActive;
  // Interrogate, and device notices (a plug while it starts is not lost).
  if (control == kServiceControlInterrogate || control == kServiceControlDeviceEvent) return kErrorSuccess;
  // Checked before the accept bits: a service that accepts stop still refuses it while a start or
  // stop is pending.
  if (status.current_state == kServiceStartPending || status.current_state == kServiceStopPending) {
    return kErrorServiceCannotAcceptCtrl;
  }
  const std::uint32_t accepted = status.controls_accepted;
  switch (control) {
    case kServiceControlStop: return (accepted & kServiceAcceptStop) ? kErrorSuccess : kErrorInvalidServiceControl;
    case kServiceControlPause:
    case kServiceControlContinue:
      return (accepted & kServiceAcceptPauseContinue) ? kErrorSuccess : kErrorInvalidServiceControl;
    case kServiceControlShutdown: return (accepted & kServiceAcceptShutdown) ? kErrorSuccess : kErrorInvalidServiceControl;
    case kServiceControlParamChange:
      return (accepted & kServiceAcceptParamChange) ? kErrorSuccess : kErrorInvalidServiceControl;
    case 7:
    case 8:
    case 9:
    case kServiceControlNetBindEnable:
      return (accepted & kServiceAcceptNetBindChange) ? kErrorSuccess : kErrorInvalidServiceControl;
    case kServiceControlDeviceEvent: return kErrorSuccess;
    case kServiceControlHardwareProfileChange:
      return (accepted & kServiceAcceptHardwareProfileChange) ? kErrorSuccess : kErrorInvalidServiceControl;
    case kServiceControlPowerEvent: return (accepted & kServiceAcceptPowerEvent) ? kErrorSuccess : kErrorInvalidServiceControl;
    case kServiceControlSessionChange:
      return (accepted & kServiceAcceptSessionChange) ? kErrorSuccess : kErrorInvalidServiceControl;
    // Controls 128 to 255 are the service's own and need no accept bit; 127 or 256 is refused as
    // invalid.
    default: return control >= 128 && control <= 255 ? kErrorSuccess : kErrorInvalidServiceControl;
  }
}

// Signals go to the dispatcher's pipe while it runs; the old actions come back after.
class SignalRoute {
 public:
  // The pipe is published before the handlers are installed, so no caught signal finds -1. The
  // destructor goes the other way round for the same reason.
  explicit SignalRoute(int write_fd) {
    g_signal_pipe = write_fd;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &old_[i]);
  }
  ~SignalRoute() {
    for (std::size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    g_signal_pipe = -1;
  }
  SignalRoute(const SignalRoute&) = delete;
  SignalRoute& operator=(const SignalRoute&) = delete;

 private:
  static constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
  struct sigaction old_[3];
};

}  // namespace

// Joins three kinds of threads: the dispatcher's, which runs the loop in run and makes the handler
// calls; ServiceMain's, which registers handlers and reports status; and others that hand in
// controls through queue. Controls from sockets, signals, the queue and the root watch all meet in
// deliver, which applies admit and calls the handler. Shared state is under mutex_, handler calls
// are under call_mutex_, and whoever needs both takes call_mutex_ first.
class ServiceDispatcher {
 public:
  // This start-pending status is the first record that run writes, before ServiceMain has reported
  // anything.
  ServiceDispatcher(std::string name, ServicePaths paths, MachineRoot root)
      : name_(std::move(name)), paths_(std::move(paths)), root_(std::move(root)) {
    status_.current_state = kServiceStartPending;
    status_.process_id = current_process_id();
  }

  const std::string& name() const { return name_; }
  const MachineRoot& root() const { return root_; }

  Win32Error run(const ServiceMainFunction& service_main);

  // Waits for a handler call in progress: once it returns, the old
  // handler (and whatever it refers to) is never called again.
  void set_handler(HandlerExFunction handler) {
    std::lock_guard call(call_mutex_);
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void set_console(ConsoleCtrlFunction console) {
    std::lock_guard call(call_mutex_);
    std::lock_guard lock(mutex_);
    console_ = std::move(console);
  }
  // The record is written while the lock is held, so reports from two threads reach the file in
  // the order in which they reach status_. The process id is always this process's, whatever the
  // caller filled in.
  bool set_status(const ServiceStatus& reported) {
    std::lock_guard lock(mutex_);
    status_ = reported;
    status_.process_id = current_process_id();
    return write_service_status(paths_, status_) == kErrorSuccess;
  }
  // From any thread: a control for the handler, delivered on the dispatcher's thread.
  void queue(std::uint32_t control, std::uint32_t event_type, std::vector<std::uint8_t> data) {
    {
      std::lock_guard lock(mutex_);
      queued_.push_back({control, event_type, std::move(data)});
    }
    wake();
  }

 private:
  // Owns its bytes, because the item outlives the call to queue; the handler gets only a view of
  // them.
  struct Queued {
    std::uint32_t control;
    std::uint32_t event_type;
    std::vector<std::uint8_t> data;
  };

  void wake() {
    // The eventfd adds up its writes, so several wakes may arrive as one. That is enough, as
    // take_queued takes the whole list.
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  ServiceStatus status() {
    std::lock_guard lock(mutex_);
    return status_;
  }
  // Admission is judged on a copy of the status. The handler is copied too and called without
  // mutex_, because it will usually report a status, and set_status takes that mutex, which is not
  // recursive.
  Win32Error deliver(std::uint32_t control, std::uint32_t event_type, std::span<const std::uint8_t> data) {
    Win32Error refused = admit(control, status());
    if (refused != kErrorSuccess) return refused;
    std::lock_guard call(call_mutex_);
    HandlerExFunction handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    // Reached also by interrogate and device events, which admit lets through before ServiceMain
    // has registered a handler.
    if (!handler) return kErrorServiceCannotAcceptCtrl;
    return handler(control, event_type, data);
  }
  // With no console handler, or one that returns false, the event becomes a stop, which admit may
  // still refuse. deliver locks call_mutex_ again on this thread, one reason why it is recursive.
  void console_event(std::uint32_t ctrl_type) {
    std::lock_guard call(call_mutex_);
    ConsoleCtrlFunction console;
    {
      std::lock_guard lock(mutex_);
      console = console_;
    }
    if (!console || !console(ctrl_type)) deliver(kServiceControlStop, 0, {});
  }
  void accept_connection();
  void serve_connection(UniqueFd connection);
  void watch_root();
  bool root_gone();
  void take_queued();
  void take_signals();

  // These three never change after construction, so other threads read them without a lock.
  const std::string name_;
  const ServicePaths paths_;
  const MachineRoot root_;
  UniqueFd listener_;
  UniqueFd wake_;
  UniqueFd root_watch_;
  dev_t root_device_ = 0;
  ino_t root_inode_ = 0;
  bool root_removed_ = false;
  std::chrono::steady_clock::time_point root_removed_at_;
  UniqueFd signal_read_;
  UniqueFd signal_write_;
  // Accepted connections whose request has not come yet, oldest first. Only the dispatcher's
  // thread touches the list.
  std::deque<UniqueFd> waiting_;
  std::atomic<bool> main_ended_{false};
  std::recursive_mutex call_mutex_;  // held while the handler runs

  std::mutex mutex_;  // the members below
  ServiceStatus status_;
  HandlerExFunction handler_;
  ConsoleCtrlFunction console_;
  std::vector<Queued> queued_;
};

// Takes one connection a round; poll reports the listener again while more are pending. Peers are
// checked here, before a byte of their request is read.
void ServiceDispatcher::accept_connection() {
  UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!connection.valid()) return;
  std::optional<remote::PeerCredentials> peer = remote::peer_credentials(connection.get());
  if (!peer || !remote::peer_allowed(*peer)) {
    std::vector<std::uint8_t> reply;
    append_le32(reply, kErrorAccessDenied);
    // A refused peer gets a reply of the usual length with a zeroed status, so it learns nothing
    // of the service. The deadline is now, so the loop does not wait for it.
    std::uint8_t record[kServiceStatusBytes] = {};
    reply.insert(reply.end(), record, record + sizeof record);
    remote::send_frame(connection.get(), reply, remote::Clock::now());
    return;
  }
  if (waiting_.size() >= kMaxWaitingConnections) waiting_.pop_front();
  waiting_.push_back(std::move(connection));
}

// Serves one request and closes the connection on return, as it owns the descriptor.
void ServiceDispatcher::serve_connection(UniqueFd connection) {
  std::vector<std::uint8_t> frame;
  // The largest frame taken is 8 + 65536 = 65544 bytes.
  remote::IoResult got =
      remote::receive_frame_now(connection.get(), service_wire::kRequestHeader + service_wire::kMaxEventData, frame);
  if (got == remote::IoResult::kClosed || got == remote::IoResult::kFailed) return;
  service_wire::Request request;
  Win32Error result = kErrorInvalidParameter;
  if (got == remote::IoResult::kOk && service_wire::decode_request(frame, request)) {
    result = deliver(request.control, request.event_type, request.data);
  }
  std::vector<std::uint8_t> reply;
  append_le32(reply, result);
  std::uint8_t record[kServiceStatusBytes];
  // Read after deliver, so the reply shows what the handler has just reported, such as stop
  // pending after a stop.
  encode_service_status(status(), record);
  reply.insert(reply.end(), record, record + sizeof record);
  remote::send_frame(connection.get(), reply, remote::Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs));
}

// The counter is read before the list is taken. The other way round, an item queued in between
// would have its wake swallowed and lie there until the next one; this way the worst case is a
// wake with nothing to do.
void ServiceDispatcher::take_queued() {
  std::uint64_t count = 0;
  (void)!::read(wake_.get(), &count, sizeof count);
  std::vector<Queued> queued;
  {
    std::lock_guard lock(mutex_);
    queued.swap(queued_);
  }
  // Results are dropped, as nobody waits for an answer to a queued control.
  for (const Queued& item : queued) deliver(item.control, item.event_type, item.data);
}

// A service serves its machine root: once the root is removed nothing can
// reach or start it again, so it is asked to stop as a SIGTERM would.
void ServiceDispatcher::watch_root() {
  struct stat info {};
  // Failing to get a watch is no error; the timed look in run finds the removal too, only later.
  root_watch_ = UniqueFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (::stat(root_.directory().c_str(), &info) != 0) {
    root_removed_ = errno == ENOENT || errno == ENOTDIR;
    root_removed_at_ = std::chrono::steady_clock::now();
    return;
  }
  root_device_ = info.st_dev;
  root_inode_ = info.st_ino;
  if (root_watch_.valid()) ::inotify_add_watch(root_watch_.get(), root_.directory().c_str(), IN_DELETE_SELF | IN_MOVE_SELF);
  // Looked at once more now that the watch is set: a removal between the first stat and the watch
  // would bring no event.
  root_removed_ = root_gone();
  root_removed_at_ = std::chrono::steady_clock::now();
}

// Gone, or another folder in its place.
bool ServiceDispatcher::root_gone() {
  struct stat info {};
  // Other errors, such as a refused access, count as still there, so they do not stop the service.
  if (::stat(root_.directory().c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  return info.st_dev != root_device_ || info.st_ino != root_inode_;
}

// Several signals may come in one read, one byte each. More than 64 stay in the pipe and make poll
// report it again; a failed read gives -1 and the loop does nothing.
void ServiceDispatcher::take_signals() {
  unsigned char signals[64];
  const ssize_t got = ::read(signal_read_.get(), signals, sizeof signals);
  for (ssize_t i = 0; i < got; ++i) {
    if (signals[i] == SIGTERM) deliver(kServiceControlStop, 0, {});
    if (signals[i] == SIGINT) console_event(kCtrlCEvent);
    if (signals[i] == SIGHUP) console_event(kCtrlCloseEvent);
  }
}

// Sets up in a fixed order: folder, alive lock, socket, wake and signal descriptors, then the
// first status record. Only then do signals get routed and ServiceMain start. The loop runs until
// ServiceMain returns, and the final status is written after it.
Win32Error ServiceDispatcher::run(const ServiceMainFunction& service_main) {
  Win32Error error = prepare_service_folder(root_);
  if (error != kErrorSuccess) return error;
  // Held in a local until run returns, so it still covers the last status record and the socket's
  // removal. A second process for the same service stops here, before it touches the socket.
  UniqueFd alive = hold_service_alive_lock(paths_);
  if (!alive.valid()) return kErrorServiceAlreadyRunning;
  listener_ = remote::listen_seqpacket(paths_.socket);
  if (!listener_.valid()) return errno == ENAMETOOLONG ? kErrorFilenameExcedRange : kErrorAccessDenied;
  wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  int pipe_fds[2];
  // Non-blocking on both ends: reading an empty pipe must not hang the loop, and a full one must
  // not hang the signal handler.
  if (!wake_.valid() || ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return kErrorNotEnoughMemory;
  signal_read_ = UniqueFd(pipe_fds[0]);
  signal_write_ = UniqueFd(pipe_fds[1]);
  // Started: the manager's starter waits for this record.
  {
    // Written after the socket listens, so a starter that sees the record can already connect.
    std::lock_guard lock(mutex_);
    write_service_status(paths_, status_);
  }
  SignalRoute signals(signal_write_.get());
  watch_root();

  // Holds service_main by reference, which the join below keeps valid. The flag is set before the
  // wake, so the woken loop sees it.
  std::thread main_thread([this, &service_main] {
    service_main({name_});
    main_ended_ = true;
    wake();
  });
  constexpr std::size_t kFixed = 4;
  while (!main_ended_) {
    // Rebuilt each round because waiting_ changes. The first kFixed entries are the dispatcher's
    // own, so fds[4] belongs to waiting_[0].
    std::vector<pollfd> fds = {{listener_.get(), POLLIN, 0},
                               {wake_.get(), POLLIN, 0},
                               {signal_read_.get(), POLLIN, 0},
                               {root_watch_.get(), POLLIN, 0}};
    for (const UniqueFd& connection : waiting_) fds.push_back({connection.get(), POLLIN | POLLRDHUP, 0});
    // The root's removal is reported only once nothing holds the folder
    // open, so it is also looked at now and then; a service of a removed
    // root is asked again until it stops (it may be starting, and refuse).
    const int ready = ::poll(fds.data(), fds.size(), root_removed_ ? kRootGoneRetryMs : kRootLookMs);
    // A caught signal interrupts poll in spite of SA_RESTART; its byte is in the pipe, so the next
    // poll returns at once.
    if (ready < 0) continue;
    if (fds[1].revents != 0) take_queued();
    if (fds[2].revents != 0) take_signals();
    if (fds[3].revents != 0) {
      alignas(inotify_event) char events[1024];
      // Only the fact of an event matters. The events are read to empty the watch, or poll would
      // return at once every round.
      while (::read(root_watch_.get(), events, sizeof events) > 0) {
      }
    }
    if ((ready == 0 || fds[3].revents != 0) && !root_removed_) {
      root_removed_ = root_gone();
      // Set on each look, but it stays fixed once the root is found gone, since this branch is
      // then no longer entered. The ten seconds count from there.
      root_removed_at_ = std::chrono::steady_clock::now();
    }
    if (root_removed_) {
      deliver(kServiceControlStop, 0, {});
      if (std::chrono::steady_clock::now() - root_removed_at_ >= kRootGoneEndAfter) {
        ::unlink(paths_.socket.c_str());
        // ServiceMain's thread may still be running, so the process ends without destructors or
        // exit handlers. An exit status keeps eight bits: 1067 becomes 43.
        std::_Exit(static_cast<int>(kErrorProcessAborted & 0xFF));
      }
    }
    // Served connections leave the list; the indices from kFixed match it until then.
    std::deque<UniqueFd> still_waiting;
    // Hang-up is tested before readable data, since a sender that wrote its request and left sets
    // both.
    for (std::size_t i = kFixed; i < fds.size(); ++i) {
      UniqueFd& connection = waiting_[i - kFixed];
      if ((fds[i].revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) {
        // Its sender gave up waiting (a stopped service's late controls are
        // not carried out once it goes on).
        connection.reset();
      } else if (fds[i].revents != 0) {
        serve_connection(std::move(connection));
      } else {
        still_waiting.push_back(std::move(connection));
      }
    }
    waiting_.swap(still_waiting);
    // Comes after the swap, because accepting may drop the oldest entry and add a new one, which
    // would shift the indices used above.
    if (fds[0].revents != 0) accept_connection();
  }
  main_thread.join();
  ServiceStatus last = status();
  // ServiceMain returned without reporting stopped, so the dispatcher reports it with an error
  // exit code. A status the service reported as stopped keeps its own exit code.
  if (last.current_state != kServiceStopped) {
    last.current_state = kServiceStopped;
    last.controls_accepted = 0;
    last.win32_exit_code = kErrorProcessAborted;
    set_status(last);
  }
  // Connections still waiting are closed without an answer, and the listener goes before its path
  // does.
  waiting_.clear();
  listener_.reset();
  ::unlink(paths_.socket.c_str());
  return kErrorSuccess;
}

// Refuses unless the environment names this service, compared without case, so a program started
// by hand gets an error instead of posing as the service.
Win32Error run_service_dispatcher(std::string_view name, ServiceMainFunction service_main) {
  const char* started_as = std::getenv(kServiceNameVariable);
  if (started_as == nullptr || name.empty() || !iequals(started_as, name)) return kErrorFailedServiceControllerConnect;
  MachineRoot root = MachineRoot::current();
  ServiceDispatcher dispatcher(std::string(name), service_paths(root, name), root);
  {
    std::lock_guard lock(g_dispatcher_mutex);
    if (g_dispatcher != nullptr) return kErrorServiceAlreadyRunning;
    g_dispatcher = &dispatcher;
  }
  // Run without g_dispatcher_mutex, because ServiceMain's thread takes it to register its handlers
  // and would otherwise wait forever.
  Win32Error error = dispatcher.run(service_main);
  // The pointer is cleared under the lock before the local dispatcher is destroyed, so later
  // lookups find none.
  std::lock_guard lock(g_dispatcher_mutex);
  g_dispatcher = nullptr;
  return error;
}

// set_handler is called after the lock is released: it may wait for a handler call in progress,
// and that handler may itself need g_dispatcher_mutex, for instance in set_console_ctrl_handler.
ServiceStatusHandle register_service_ctrl_handler_ex(std::string_view name, HandlerExFunction handler) {
  ServiceDispatcher* dispatcher = nullptr;
  {
    std::lock_guard lock(g_dispatcher_mutex);
    if (g_dispatcher == nullptr || !iequals(g_dispatcher->name(), name)) {
      set_last_error(kErrorServiceDoesNotExist);
      return nullptr;
    }
    dispatcher = g_dispatcher;
  }
  // The dispatcher outlives its ServiceMain, the only caller.
  dispatcher->set_handler(std::move(handler));
  // The handle is the dispatcher itself, so it is valid only until run_service_dispatcher returns.
  return dispatcher;
}

bool set_service_status(ServiceStatusHandle handle, const ServiceStatus& status) {
  if (handle == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  // False here means the record could not be written; the new status is kept in memory all the
  // same.
  return handle->set_status(status);
}

namespace {

// Keeps the watcher's type out of the header; its lifetime is that of the watch.
class WatchedInterfaces : public DeviceNotification {
 public:
  explicit WatchedInterfaces(std::unique_ptr<DeviceInterfaceWatcher> watcher) : watcher_(std::move(watcher)) {}

 private:
  std::unique_ptr<DeviceInterfaceWatcher> watcher_;
};

}  // namespace

std::unique_ptr<DeviceNotification> register_device_notification(ServiceStatusHandle handle, const GUID& class_guid) {
  if (handle == nullptr) return nullptr;
  const std::string class_text = ascii_lower(to_string(class_guid));
  // The callback only queues, so the service's handler still runs on the dispatcher's thread. It
  // holds the bare handle, so the returned object must be dropped before the dispatcher ends.
  auto watcher = DeviceInterfaceWatcher::start(
      handle->root(), class_text, [handle, class_guid](std::uint32_t event_type, const DeviceInterface& device) {
        handle->queue(kServiceControlDeviceEvent, event_type, encode_device_broadcast(class_guid, device.symbolic_name));
      });
  if (!watcher) return nullptr;
  return std::make_unique<WatchedInterfaces>(std::move(watcher));
}

// Without a running dispatcher the handler is dropped without an error, so it has to be set from
// ServiceMain or later, not before the dispatcher runs.
void set_console_ctrl_handler(ConsoleCtrlFunction handler) {
  ServiceDispatcher* dispatcher = nullptr;
  {
    std::lock_guard lock(g_dispatcher_mutex);
    dispatcher = g_dispatcher;
  }
  if (dispatcher != nullptr) dispatcher->set_console(std::move(handler));
}

}  // namespace platform
