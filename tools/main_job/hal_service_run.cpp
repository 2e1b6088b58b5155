// Starting and ending the HAL service of a whole-road job.
#include "tools/main_job/hal_service_run.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "platform/base/win_error.h"
#include "platform/process/liveness.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/service/service_status.h"

namespace mainjob {

namespace {

using Clock = std::chrono::steady_clock;

// How long a service that said it stopped may take to end its process.
constexpr std::uint32_t kExitGraceMs = 2000;

// How long a started service may take to stop.
std::uint32_t StopTimeoutMs() { return platform::service_control_timeout_ms(); }

std::uint32_t RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<std::uint32_t>(std::max<long long>(left, 0));
}

bool Stopped(const std::string& name) {
  platform::ServiceStatus status;
  return platform::query_service_status(name, status) != platform::kErrorSuccess ||
         status.current_state == platform::kServiceStopped;
}

}  // namespace

platform::UniqueFd TakeWholeRoadLock(const platform::MachineRoot& root) {
  const platform::UniqueFd run = root.open_run_dir();  // never the root itself
  platform::UniqueFd fd(::openat(run.get(), "dune9x-scan.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660));
  if (!fd.valid()) return fd;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return platform::UniqueFd();
  }
  return fd;
}

void EndHalServiceProcess(const std::string& name) {
  platform::ServiceStatus status;
  if (platform::query_service_status(name, status) != platform::kErrorSuccess ||
      status.current_state == platform::kServiceStopped || status.process_id == 0) {
    return;
  }
  if (std::optional<platform::ProcessWatch> process = platform::ProcessWatch::open(status.process_id)) {
    process->terminate();
    process->wait(kExitGraceMs);  // gone before the caller goes on
  }
}

namespace {

// Asks the service to stop and waits until it says it has, or the deadline.
bool AskToStop(const std::string& name, Clock::time_point deadline) {
  platform::ServiceStatus status;
  for (;;) {
    const platform::Win32Error error = platform::control_service(name, platform::kServiceControlStop, status);
    if (error == platform::kErrorServiceNotActive || error == platform::kErrorServiceDoesNotExist) return true;
    if (error == platform::kErrorSuccess) {
      return platform::wait_for_service_state(name, platform::kServiceStopped, RemainingMs(deadline), status) ==
             platform::kErrorSuccess;
    }
    // Still starting (it takes controls once it runs) or already stopping.
    if (error != platform::kErrorServiceCannotAcceptCtrl || RemainingMs(deadline) == 0 ||
        platform::query_service_status(name, status) != platform::kErrorSuccess) {
      return Stopped(name);
    }
    if (status.current_state == platform::kServiceStopped) return true;
    const std::uint32_t next = status.current_state == platform::kServiceStopPending ? platform::kServiceStopped
                                                                                     : platform::kServiceRunning;
    if (platform::wait_for_service_state(name, next, RemainingMs(deadline), status) != platform::kErrorSuccess) {
      return Stopped(name);
    }
  }
}

}  // namespace

bool EndHalService(const std::string& name, std::uint32_t timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  platform::ServiceStatus status;
  if (platform::query_service_status(name, status) != platform::kErrorSuccess ||
      status.current_state == platform::kServiceStopped) {
    return true;
  }
  // Watched from before the stop, so its end is its own process's end.
  const std::optional<platform::ProcessWatch> process =
      status.process_id != 0 ? platform::ProcessWatch::open(status.process_id) : std::nullopt;
  const bool stopped = AskToStop(name, deadline);
  if (!process) {
    if (stopped) return true;
    EndHalServiceProcess(name);
    return platform::wait_for_service_state(name, platform::kServiceStopped, StopTimeoutMs(), status) ==
           platform::kErrorSuccess;
  }
  // Not carried out in time: a stopped or hung HAL would otherwise stay.
  if (!stopped || process->wait(std::max(RemainingMs(deadline), kExitGraceMs)) != platform::WaitResult::Signaled) {
    process->terminate();
    process->wait(StopTimeoutMs());
  }
  return !process->alive();
}

std::optional<HalServiceRun> HalServiceRun::Start(const std::string& name, std::string* reason) {
  const platform::Win32Error error = platform::start_service(name);
  // Started by another program in the meantime: that one ends it.
  if (error == platform::kErrorServiceAlreadyRunning) return HalServiceRun(std::string());
  if (error != platform::kErrorSuccess) {
    *reason = "the scanner's HAL service does not start: " + platform::describe_win32_error(error);
    return std::nullopt;
  }
  return HalServiceRun(name);
}

HalServiceRun::~HalServiceRun() {
  if (!name_.empty()) EndHalService(name_, StopTimeoutMs());
}

}  // namespace mainjob
