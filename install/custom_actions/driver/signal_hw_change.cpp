// Re-enumeration of the device tree's root.
#include "install/custom_actions/driver/signal_hw_change.h"

#include <exception>

#include "install/sysutil/trace_log.h"
#include "platform/devices/device_setup.h"
#include "platform/machine/machine_root.h"

namespace driver_actions {

namespace {

// Re-enumerates the devices from the machine's root and then hides the Cancel button. A root that
// cannot be had, or a re-enumeration that fails, is only logged, and the action goes on to its
// end. This constant serves just as the code logged in the first case.
constexpr std::uint32_t kCrFailure = 0x13;

}  // namespace

std::uint32_t SignalHWChangeAction(ActionToolbox& toolbox) {
  sysutil::WriteTraceLog("SignalHWChange START");
  std::optional<platform::MachineRoot> machine;
  // An exception from current() leaves `machine` empty, which skips the re-enumeration but not the
  // button.
  try {
    machine.emplace(platform::MachineRoot::current());
  } catch (const std::exception&) {
    sysutil::WriteTraceLog("CM_Locate_DevNode FAILED %08X", kCrFailure);
  }
  if (machine) {
    const platform::Win32Error result = platform::reenumerate_devices(*machine);
    if (result != platform::kErrorSuccess) sysutil::WriteTraceLog("CM_Reenumerate_DevNode FAILED %08X", result);
  }
  toolbox.DisableCancelButton();
  sysutil::WriteTraceLog("SignalHWChange END: %08X", 0u);
  return 0;
}

}  // namespace driver_actions
