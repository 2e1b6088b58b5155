// Walks the imaging class key for the scanner a HAL class id belongs to.
#include "settings_ui/module/device_key.h"

#include "platform/registry/registry_key.h"

namespace settings_ui {

namespace {

constexpr std::size_t kMaxValueBytes = 1024;

std::string ReadCapped(const platform::RegistryKey& key, std::string_view name) {
  std::string value;
  if (key.get_string(name, value) != platform::kErrorSuccess) return {};
  // A value longer than the reader's buffer is not a value it can use.
  if ((value.size() + 1) * 2 > kMaxValueBytes) return {};
  return value;
}

// The first subkey whose HAL_CLSID matches, opened; its name in `name`.
// The device lookup stops at a key it can't open; the CombineWith test skips it.
bool OpenMatchingSubkey(std::string_view halClsid, std::uint32_t nameCapacity, bool skipUnopenable,
                        platform::RegistryKey& out, std::string& name) {
  platform::RegistryKey classKey;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(kImageClassKeyPath, platform::kKeyRead, classKey) != platform::kErrorSuccess) {
    return false;
  }
  for (std::uint32_t index = 0;; ++index) {
    std::string subkey;
    if (classKey.enum_key(index, subkey, nameCapacity) != platform::kErrorSuccess) return false;
    platform::RegistryKey device;
    if (classKey.open(subkey, platform::kKeyRead, device) != platform::kErrorSuccess) {
      if (skipUnopenable) continue;
      return false;
    }
    std::string clsid;
    if (device.get_string("HAL_CLSID", clsid) != platform::kErrorSuccess) continue;
    if (clsid == halClsid) {
      out = std::move(device);
      name = subkey;
      return true;
    }
  }
}

}  // namespace

std::string FindDeviceKeyByHALClsid(std::string_view halClsid) {
  platform::RegistryKey device;
  std::string name;
  if (!OpenMatchingSubkey(halClsid, 256, false, device, name)) return {};
  return std::string(kImageClassKeyPath) + "\\" + name;
}

std::string ReadDeviceValue(std::string_view deviceKeyPath, std::string_view valueName) {
  if (deviceKeyPath.empty()) return {};
  platform::RegistryKey device;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(deviceKeyPath, platform::kKeyRead, device) != platform::kErrorSuccess) {
    return {};
  }
  return ReadCapped(device, valueName);
}

bool HasCombineWith(std::string_view halClsid) {
  platform::RegistryKey device;
  std::string name;
  if (!OpenMatchingSubkey(halClsid, 261, true, device, name)) return false;
  return !ReadCapped(device, "CombineWith").empty();
}

}  // namespace settings_ui
