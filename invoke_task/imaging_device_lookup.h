// Finding the scanner's imaging device from the USB interface path Device
// Stage passes: the path's imaging form is compared with the SymbolicName
// of every present imaging device, and the one that matches gives its
// DeviceInstanceID.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/machine/machine_root.h"

namespace invoke_task {

inline constexpr std::string_view kUsbInterfaceClass = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
inline constexpr std::string_view kImagingInterfaceClass = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
// Registry values are read into buffers of 260 wide characters.
inline constexpr std::size_t kValueBufferUnits = 260;

// Replaces every USB interface class id in `path` by the imaging one (exact,
// case-sensitive); the number of replacements.
int ReplaceInterfaceClassGuid(std::string& path);

// The DeviceInstanceID of the present imaging device whose SymbolicName
// (REG_SZ) equals the path's imaging form, ignoring case; nullopt when none
// does or the devices can't be listed. Values that would not fit their
// buffer are passed over, never cut.
std::optional<std::string> FindImagingDeviceInstanceId(const platform::MachineRoot& root, std::string_view path);

}  // namespace invoke_task
