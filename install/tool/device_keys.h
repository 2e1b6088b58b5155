// The values the tool reads from an imaging device's driver key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/devices/device_list.h"

namespace installer {

struct DeviceKeyValues {
  std::optional<std::string> hal_model;  // REG_SZ of at most 259 bytes
  std::optional<std::string> inf_path;
};

// Nullopt when the device has no driver key.
std::optional<DeviceKeyValues> ReadDeviceKey(const platform::DeviceNode& device);

// A published INF's bare name ("oem12.inf"): no folder, no "..".
bool IsPlainInfName(std::string_view name);

}  // namespace installer
