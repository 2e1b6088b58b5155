// The monitor program: its switches, the start as the service "DUNE9XMonitor"
// (ServiceMain, RegisterHandlers) or, without LocalService, as a plain local
// server of the empty class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "monitor/monitor_module.h"
#include "platform/sync/kernel_objects.h"

namespace monitor {

// The sweep's seams on a machine, alive while the service runs.
class MachineSeams {
 public:
  virtual ~MachineSeams() = default;
  virtual ScannerLookups& Lookups() = 0;
  virtual MonitorSeams Seams() = 0;
};

// ServiceMain with the module built from the settings and `machine`; the
// exit code for the service's status.
std::uint32_t ServiceMain(MachineSeams& machine, const MonitorSettings& settings, const platform::Event& stop_event);

// The program: `own_path` is its Windows path (for the registration),
// `arguments` argv without the program name.
std::uint32_t RunMonitorProgram(std::string_view own_path, std::span<const std::string> arguments,
                                const std::function<std::unique_ptr<MachineSeams>()>& machine);

}  // namespace monitor
