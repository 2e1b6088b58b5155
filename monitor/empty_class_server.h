// The monitor as a plain local server of its one class, DUNE9XMonitorObj,
// which has no methods: started when the AppID names no service.
#pragma once

#include <cstdint>

#include "monitor/monitor_registration.h"
#include "platform/com/unknown.h"

namespace monitor {

struct IDUNE9XMonitorObj : platform::IUnknown {
  using Parent = platform::IUnknown;
  static constexpr platform::IID kIid = IID_IDUNE9XMonitorObj;

 protected:
  ~IDUNE9XMonitorObj() = default;
};

// Serves the class until it has had no users for the idle time; the exit code.
std::uint32_t RunEmptyClassServer(std::uint32_t idle_timeout_ms = 5000);

}  // namespace monitor
