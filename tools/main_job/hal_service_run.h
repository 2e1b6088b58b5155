// The scanner's HAL service for the length of one whole-road job. One such
// job runs per machine root at a time; a service an earlier job left
// running (it was killed) is ended before the HAL is installed again; the
// service manager starts it; and it is stopped when the job ends, so
// nothing of the job's keeps running. A service that does not stop in time
// (stopped or hung) is ended by its process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/machine/machine_root.h"
#include "platform/process/unique_fd.h"

namespace mainjob {

// The whole-road job's hold on the machine root; invalid when another job
// holds it (errno EWOULDBLOCK) or the lock cannot be had (errno says why).
platform::UniqueFd TakeWholeRoadLock(const platform::MachineRoot& root);

// Stops the service and waits up to `timeout_ms` for it; a service that has
// not stopped by then has its process ended. False when it still runs.
bool EndHalService(const std::string& name, std::uint32_t timeout_ms);

// Ends the service's process without asking it first (a job that gives
// up), and waits a moment for it to be gone.
void EndHalServiceProcess(const std::string& name);

// The started service, stopped when this goes.
class HalServiceRun {
 public:
  // Starts the installed service through the service manager; nullopt with
  // the reason in *reason when it does not start.
  static std::optional<HalServiceRun> Start(const std::string& name, std::string* reason);
  HalServiceRun(HalServiceRun&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }
  HalServiceRun& operator=(HalServiceRun&&) = delete;
  ~HalServiceRun();

 private:
  explicit HalServiceRun(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace mainjob
