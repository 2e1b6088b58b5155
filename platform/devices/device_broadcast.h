// The event data of a device-interface notice: the system's
// DEV_BROADCAST_DEVICEINTERFACE record, its name in UTF-8.
//   0 dbcc_size (the whole record)   4 dbcc_devicetype (5)   8 reserved
//   12 dbcc_classguid (16 bytes)     28 dbcc_name, NUL-terminated
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/com/guid.h"

namespace platform {

inline constexpr std::uint32_t kDbtDevtypDeviceInterface = 5;
inline constexpr std::size_t kDeviceBroadcastHeader = 28;

struct DeviceBroadcast {
  std::uint32_t device_type = kDbtDevtypDeviceInterface;
  GUID class_guid;
  std::string name;  // empty for a record that is no interface notice
};

std::vector<std::uint8_t> encode_device_broadcast(const GUID& class_guid, const std::string& name);

// Nullopt for a record whose size field disagrees with its length, that is
// shorter than its header, or whose name is not NUL-terminated or holds a NUL.
// A record of another device type comes back with that type and no name.
std::optional<DeviceBroadcast> decode_device_broadcast(std::span<const std::uint8_t> data);

}  // namespace platform
