// GetUsbSerialNumber: the serial string of the scanner with the given vendor
// and product id whose driver key is `driverKey`, found by walking the USB
// tree from every host controller through the root hubs and any external
// hubs; empty when no such device is found or it has no serial string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/usb/usb_topology.h"

namespace hal {

inline constexpr int kHostControllerCount = 10;  // "\\.\HCD0" to "\\.\HCD9"

std::string GetUsbSerialNumber(platform::usb::UsbTopology& topology, std::uint16_t vid, std::uint16_t pid,
                               std::string_view driverKey);
// Over the machine's own tree.
std::string GetUsbSerialNumber(std::uint16_t vid, std::uint16_t pid, std::string_view driverKey);

}  // namespace hal
