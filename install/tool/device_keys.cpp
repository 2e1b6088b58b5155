// Reading a device's driver key as the setup functions open it.
#include "install/tool/device_keys.h"

#include "platform/devices/device_tree.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_value_codec.h"

namespace installer {

namespace {

// The value's buffer holds 259 bytes, as the tool's does.
constexpr std::size_t kValueBytes = 259;

// Accepts kRegSz only, so an expandable string counts as absent. The limit is on stored bytes, not
// characters: 259 pass and 260 do not.
std::optional<std::string> ReadShortString(const platform::RegistryKey& key, std::string_view name) {
  platform::RegistryValue value;
  if (key.query_value(name, value) != platform::kErrorSuccess || value.type != platform::kRegSz ||
      value.data.size() > kValueBytes) {
    return std::nullopt;
  }
  std::string text;
  if (platform::decode_reg_string(value.data, text) != platform::kErrorSuccess) return std::nullopt;
  return text;
}

}  // namespace

std::optional<DeviceKeyValues> ReadDeviceKey(const platform::DeviceNode& device) {
  // Without this test an empty driver key would open the class root itself.
  if (device.driver_key.empty()) return std::nullopt;
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(std::string(platform::kClassKeyRoot) + device.driver_key,
                platform::kKeyQueryValue | platform::kKeyWow64_64Key, key) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  // Each value is read on its own, so a missing one does not fail the whole read.
  return DeviceKeyValues{ReadShortString(key, "HAL_MODEL"), ReadShortString(key, "InfPath")};
}

bool IsPlainInfName(std::string_view name) {
  // "oem1.inf" passes; "..\oem1.inf" and "C:oem1.inf" do not, as either could name a file in
  // another folder.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos;
}

}  // namespace installer
