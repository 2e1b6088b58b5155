// The arrival of this HAL's scanner refreshes its SerialNumber device value
// from the USB serial string the device itself reports.
#pragma once

#include <string_view>

#include "platform/usb/usb_topology.h"

namespace hal {

// Over the machine's USB tree; a failed read leaves SerialNumber as it was.
void RefreshSerialNumber(std::string_view device_key_path, std::string_view symbolic_name);
void RefreshSerialNumber(platform::usb::UsbTopology& topology, std::string_view device_key_path,
                         std::string_view symbolic_name);

}  // namespace hal
