// The HAL's device-on event: set while the scanner is attached. The adapter
// only tests it.
#pragma once

#include <string>
#include <string_view>

namespace lld {

// "Global\MRV_" + the upper-cased path from "VID_" up to the imaging class
// GUID part, '&' replaced by '_', + "_ON". Empty when the path has no "VID_".
std::string DeviceOnEventName(std::string_view devicePath);

// Whether the event exists and is set now.
bool IsDeviceOnEventSet(std::string_view devicePath);

}  // namespace lld
