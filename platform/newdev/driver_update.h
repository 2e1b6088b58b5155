// The driver update for a hardware id (newdev's
// UpdateDriverForPlugAndPlayDevices with INSTALLFLAG_FORCE): the driver of the
// INF is installed on every node of the machine that carries the id, and the
// driver package's co-installer fills each node's driver key.
//
// As the system's update does, the INF is published ("oemN.inf") and the
// key names it in InfPath, with InfSection and DriverDesc: whoever removes
// the node later (a repair's installer) knows the package to bind it to
// again. An INF whose models for this platform do not name the hardware id
// installs nothing: ERROR_NO_DEVICE_ID when they name no device at all,
// ERROR_NO_COMPAT_DRIVERS when they name others.
//
// The co-installer stand-in, as the monitor's installations expect it: the
// key gets HAL_MODEL (the INF's [Strings] HAL_MODEL, "DUNE9X" without one),
// DeviceInstanceID (the node's id) and, when it has no SymbolicName yet,
// the imaging interface path of the USB device that
// HKLM\Software\Kestrelon\<HAL_MODEL>\DeviceID (64-bit view) names. A key
// that has a SymbolicName keeps it, so a forced reinstall never renames
// another scanner's node.
//
// Tests steer the co-installer through the machine setting
// kDriverPackageHookSetting: "fail" (the update fails, nothing is bound),
// "restart" (it succeeds and asks for a restart), "pause" (it sets the named
// event kDriverUpdateStartedEvent and waits up to 60 s for
// kDriverUpdateGoOnEvent before going on, so a test can act meanwhile).
#pragma once

#include <string_view>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"

namespace platform {

inline constexpr std::string_view kDriverPackageHookSetting = "driver_package_hook";
inline constexpr std::string_view kDriverUpdateStartedEvent = "Global\\DUNE9X_DriverUpdateStarted";
inline constexpr std::string_view kDriverUpdateGoOnEvent = "Global\\DUNE9X_DriverUpdateGoOn";

inline constexpr Win32Error kErrorGenFailure = 31;
inline constexpr Win32Error kErrorNoCompatDrivers = 0xE0000228;
inline constexpr Win32Error kErrorInfNamesNoDevice = 0xE0000301;  // ERROR_NO_DEVICE_ID

// ERROR_NO_SUCH_DEVINST when no node carries the id; the INF's open errors;
// ERROR_NO_DEVICE_ID or ERROR_NO_COMPAT_DRIVERS for an INF without the id's
// driver; ERROR_GEN_FAILURE for a failing co-installer.
Win32Error update_driver_for_hardware_id(const MachineRoot& root, std::string_view hardware_id,
                                         std::string_view inf_path, bool& reboot);

}  // namespace platform
