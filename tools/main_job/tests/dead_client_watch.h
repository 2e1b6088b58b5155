// The HAL's own record of the job it serves for a client: the stop that
// client's going sets, there while that client holds the scanner. A test
// waits on it to know the HAL noticed a killed client, and that it ended
// that client's job and gave the scanner back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "oemdriver/iothread/feed_stop.h"
#include "platform/service/service_control.h"
#include "platform/sync/kernel_objects.h"

namespace mainjob::testing {

// The HAL service's process while it runs, else 0.
inline pid_t HalServiceProcess() {
  platform::ServiceStatus status;
  if (platform::query_service_status("DUNE9XHK_0000_0", status) != platform::kErrorSuccess ||
      status.current_state == platform::kServiceStopped) {
    return 0;
  }
  return static_cast<pid_t>(status.process_id);
}

// nullopt: no client of that HAL holds the scanner; else whether the HAL
// saw the holder go.
inline std::optional<bool> DeadClientStop(pid_t hal) {
  const platform::Created<platform::Event> opened =
      platform::Event::open(oem::JobOwnerGoneEventName(static_cast<std::uint32_t>(hal)));
  if (!opened.ok()) return std::nullopt;
  return opened.object.is_signalled();
}

// Looks at `done` until it holds, false past `bound`.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
  for (const auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The HAL gave back the scanner its killed client held: that job ended.
inline bool WaitUntilTheDeadJobEnded(pid_t hal, std::chrono::seconds bound) {
  return WaitFor([hal] { return !DeadClientStop(hal).has_value(); }, bound);
}

}  // namespace mainjob::testing
