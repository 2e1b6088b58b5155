// What an arrival of the HAL's own scanner does to its SerialNumber device
// value: the USB serial string, read from the device, replaces it (in lower
// case) when it differs other than in case; nothing found keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/usb/usb_topology.h"

namespace hal {

struct UsbIdentity {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string driver_key;  // the device key path from its first "{" on
};

// The ids from the 17 characters at "vid_" of the symbolic name; nullopt
// without "vid_" or when they do not read as "vid_%X&pid_%X".
std::optional<UsbIdentity> UsbIdentityOf(std::string_view symbolic_name, std::string_view device_key_path);

// The value to write as SerialNumber, or nullopt to leave `stored` alone.
std::optional<std::string> SerialNumberOnArrival(platform::usb::UsbTopology& topology, std::string_view symbolic_name,
                                                 std::string_view device_key_path, std::string_view stored);

}  // namespace hal
