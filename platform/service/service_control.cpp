// Starting, controlling and querying services from another process.
#include "platform/service/service_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/little_endian.h"
#include "platform/com/remote/call_channel.h"
#include "platform/com/remote/seqpacket.h"
#include "platform/com/remote/server_paths.h"
#include "platform/process/command_line.h"
#include "platform/process/pidfd.h"
#include "platform/service/service_database.h"

namespace platform {

namespace {

using remote::Clock;
using remote::Deadline;

constexpr std::uint32_t kDefaultControlTimeoutMs = 30000;
// The longest pause between two looks while waiting: a process ending or
// a record being replaced also wakes the wait at once.
constexpr int kWaitStepMs = 100;

Deadline deadline_after(std::uint32_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// Wakes when a record in run/services/ is replaced, the service's process
// ends, or the step passes.
class StatusWait {
 public:
  explicit StatusWait(const ServicePaths& paths) : watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (watch_.valid()) ::inotify_add_watch(watch_.get(), paths.status.parent_path().c_str(), IN_MOVED_TO);
  }
  void follow(std::uint32_t pid) {
    if (pid != 0 && pid != followed_) {
      process_ = UniqueFd(open_pidfd(static_cast<pid_t>(pid)));
      followed_ = pid;
    }
  }
  void wait(Deadline deadline) {
    pollfd fds[2] = {{watch_.get(), POLLIN, 0}, {process_.get(), POLLIN, 0}};
    ::poll(fds, 2, std::min(remote::remaining_ms(deadline), kWaitStepMs));
    char drain[4096];
    while (watch_.valid() && ::read(watch_.get(), drain, sizeof drain) > 0) {
    }
  }

 private:
  UniqueFd watch_;
  UniqueFd process_;
  std::uint32_t followed_ = 0;
};

Win32Error status_now(const ServicePaths& paths, ServiceStatus& status) {
  std::optional<ServiceStatus> record = read_service_status(paths);
  if (service_process_alive(paths)) {
    // Alive before its first report: it is starting.
    status = record.value_or(ServiceStatus{});
    if (!record) status.current_state = kServiceStartPending;
    return kErrorSuccess;
  }
  ServiceStatus stopped;
  if (record) {
    stopped.service_type = record->service_type;
    stopped.win32_exit_code = record->current_state == kServiceStopped ? record->win32_exit_code : kErrorProcessAborted;
    stopped.service_specific_exit_code = record->current_state == kServiceStopped ? record->service_specific_exit_code : 0;
  }
  status = stopped;
  return kErrorSuccess;
}

// A connection closed under a control: the service had stopped, or its
// process ended in the middle.
Win32Error gone_or_aborted(const ServicePaths& paths) {
  std::optional<ServiceStatus> record = read_service_status(paths);
  return record && record->current_state == kServiceStopped ? kErrorServiceNotActive : kErrorProcessAborted;
}

bool installed(std::string_view name) {
  ServiceConfig config;
  return query_service(name, config) == kErrorSuccess;
}

}  // namespace

namespace service_wire {
bool decode_request(std::span<const std::uint8_t> frame, Request& request) {
  if (frame.size() < kRequestHeader || frame.size() - kRequestHeader > kMaxEventData) return false;
  request.control = get_le32(frame.data());
  request.event_type = get_le32(frame.data() + 4);
  request.data = frame.subspan(kRequestHeader);
  return true;
}
}  // namespace service_wire

std::uint32_t service_control_timeout_ms() {
  return remote::timeout_from_environment("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS", kDefaultControlTimeoutMs);
}

Win32Error start_service(std::string_view name) {
  ServiceConfig config;
  Win32Error error = query_service(name, config);
  if (error != kErrorSuccess) return error;
  const MachineRoot root = MachineRoot::current();
  error = prepare_service_folder(root);
  if (error != kErrorSuccess) return error;
  const ServicePaths paths = service_paths(root, name);
  const Deadline deadline = deadline_after(service_control_timeout_ms());
  UniqueFd starter = remote::take_file_lock(paths.start_lock, deadline);
  if (!starter.valid()) return errno == ETIMEDOUT ? kErrorServiceRequestTimeout : kErrorAccessDenied;
  // A process that reported its service stopped may not have ended yet.
  StatusWait waiter(paths);
  while (service_process_alive(paths)) {
    std::optional<ServiceStatus> record = read_service_status(paths);
    if (!record || record->current_state != kServiceStopped) return kErrorServiceAlreadyRunning;
    if (Clock::now() >= deadline) return kErrorServiceRequestTimeout;
    waiter.follow(record->process_id);
    waiter.wait(deadline);
  }

  // A service starts detached, as the service manager starts it: nothing of
  // its starter's input or output (a pipe its starter's reader waits on to
  // end), a session and process group of its own (ending the starter's
  // group leaves it running). What a crash has to say goes to a file of its own.
  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  UniqueFd error_output(::open(paths.error_output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660));
  SpawnOptions options;
  if (null_device.valid()) options.stdin_fd = options.stdout_fd = options.stderr_fd = null_device.get();
  if (error_output.valid()) options.stderr_fd = error_output.get();
  options.new_session = true;
  options.session = kServiceSession;
  options.environment.emplace_back(kServiceNameVariable, config.name);
  // The service manager is a 64-bit program: the image registered is the one
  // that runs, whichever program asked for the start.
  SpawnResult spawned = spawn_command_line(config.binary_path, options, Bitness::X64);
  if (!spawned.process) return spawned.error != kErrorSuccess ? spawned.error : kErrorFileNotFound;
  Process& child = *spawned.process;

  // Started once the dispatcher holds the life lock and has said who it is.
  waiter.follow(child.pid());
  for (;;) {
    std::optional<ServiceStatus> record = read_service_status(paths);
    if (record && record->process_id == child.pid() && service_process_alive(paths)) return kErrorSuccess;
    if (child.wait(0) == WaitResult::Signaled) return kErrorProcessAborted;
    if (Clock::now() >= deadline) {
      child.terminate(kErrorServiceRequestTimeout);
      return kErrorServiceRequestTimeout;
    }
    waiter.wait(deadline);
  }
}

Win32Error control_service(std::string_view name, std::uint32_t control, ServiceStatus& status,
                           std::uint32_t event_type, std::span<const std::uint8_t> event_data) {
  if (event_data.size() > service_wire::kMaxEventData) return kErrorInvalidParameter;
  const ServicePaths paths = service_paths(MachineRoot::current(), name);
  const Deadline deadline = deadline_after(service_control_timeout_ms());
  UniqueFd connection = remote::connect_seqpacket(paths.socket, deadline);
  if (!connection.valid()) {
    const int why = errno;
    if (why == EACCES || why == EPERM) return kErrorAccessDenied;
    if (why == ETIMEDOUT) return kErrorServiceRequestTimeout;
    std::optional<ServiceStatus> record = read_service_status(paths);
    const bool stopped = record && record->current_state == kServiceStopped;
    if (service_process_alive(paths) && !stopped) return kErrorServiceCannotAcceptCtrl;
    return installed(name) ? kErrorServiceNotActive : kErrorServiceDoesNotExist;
  }
  std::vector<std::uint8_t> request;
  append_le32(request, control);
  append_le32(request, event_type);
  request.insert(request.end(), event_data.begin(), event_data.end());
  remote::size_for_frames(connection.get(), request.size());
  remote::IoResult sent = remote::send_frame(connection.get(), request, deadline);
  if (sent == remote::IoResult::kTimedOut) return kErrorServiceRequestTimeout;
  if (sent != remote::IoResult::kOk) return gone_or_aborted(paths);
  std::vector<std::uint8_t> reply;
  remote::IoResult got = remote::receive_frame(connection.get(), service_wire::kReplyBytes, deadline, reply);
  if (got == remote::IoResult::kTimedOut) return kErrorServiceRequestTimeout;
  if (got == remote::IoResult::kClosed) return gone_or_aborted(paths);
  if (got != remote::IoResult::kOk || reply.size() != service_wire::kReplyBytes) return kErrorInvalidData;
  std::uint8_t record[kServiceStatusBytes];
  std::memcpy(record, reply.data() + 4, sizeof record);
  status = decode_service_status(record);
  return get_le32(reply.data());
}

Win32Error query_service_status(std::string_view name, ServiceStatus& status) {
  const ServicePaths paths = service_paths(MachineRoot::current(), name);
  if (!service_process_alive(paths) && !installed(name)) return kErrorServiceDoesNotExist;
  return status_now(paths, status);
}

Win32Error wait_for_service_state(std::string_view name, std::uint32_t state, std::uint32_t timeout_ms,
                                  ServiceStatus& status) {
  const ServicePaths paths = service_paths(MachineRoot::current(), name);
  const Deadline deadline = deadline_after(timeout_ms);
  StatusWait waiter(paths);
  for (;;) {
    // The process is followed before its state is read, so its end wakes the wait.
    if (std::optional<ServiceStatus> record = read_service_status(paths)) waiter.follow(record->process_id);
    status_now(paths, status);
    if (status.current_state == state) return kErrorSuccess;
    if (Clock::now() >= deadline) return kErrorServiceRequestTimeout;
    waiter.wait(deadline);
  }
}

Win32Error stop_service_and_wait(std::string_view name, std::uint32_t timeout_ms, ServiceStatus& status) {
  Win32Error error = control_service(name, kServiceControlStop, status);
  if (error != kErrorSuccess) return error;
  return wait_for_service_state(name, kServiceStopped, timeout_ms, status);
}

namespace {

// Ends the service's process, once it is known to be the service's (its
// status names it and it holds the service's life lock), and waits for it.
Win32Error end_service_process(std::string_view name, const ServicePaths& paths, ServiceStatus& status) {
  std::optional<ServiceStatus> record = read_service_status(paths);
  if (record && record->process_id != 0) {
    UniqueFd process(open_pidfd(static_cast<pid_t>(record->process_id)));
    std::optional<ServiceStatus> again = read_service_status(paths);
    if (process.valid() && service_process_alive(paths) && again && again->process_id == record->process_id) {
      send_signal_to_pidfd(process.get(), SIGKILL);
    }
  }
  return wait_for_service_state(name, kServiceStopped, service_control_timeout_ms(), status);
}

}  // namespace

Win32Error stop_service_or_end(std::string_view name, std::uint32_t timeout_ms, ServiceStatus& status, bool& ended) {
  ended = false;
  const ServicePaths paths = service_paths(MachineRoot::current(), name);
  Win32Error error = control_service(name, kServiceControlStop, status);
  if (error != kErrorSuccess && error != kErrorServiceRequestTimeout) return error;
  if (error == kErrorSuccess) {
    std::uint32_t check_point = status.check_point;
    Deadline deadline = deadline_after(std::max(timeout_ms, status.wait_hint));
    StatusWait waiter(paths);
    for (;;) {
      if (std::optional<ServiceStatus> record = read_service_status(paths)) waiter.follow(record->process_id);
      status_now(paths, status);
      if (status.current_state == kServiceStopped) return kErrorSuccess;
      if (status.check_point != check_point) {
        // Progress: the service has its new wait hint.
        check_point = status.check_point;
        deadline = deadline_after(std::max<std::uint32_t>(status.wait_hint, kWaitStepMs));
      }
      if (Clock::now() >= deadline) break;
      waiter.wait(deadline);
    }
  }
  ended = true;
  return end_service_process(name, paths, status);
}

}  // namespace platform
