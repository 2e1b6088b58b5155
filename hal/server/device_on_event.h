// The device-on event: a named manual-reset event the HAL keeps set while its
// scanner is present; the LLD adapter opens no device while it is not set.
// Its name is "Global\MRV_" + the upper-cased part of `SymbolicName` from
// "VID_" up to the imaging-class suffix, '&' made '_', + "_ON".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hal {

inline constexpr std::string_view kImagingInterfaceSuffix = "#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// Nullopt when the name holds no "VID_" or no class suffix after it.
std::optional<std::string> DeviceOnEventName(std::string_view symbolic_name);

}  // namespace hal
