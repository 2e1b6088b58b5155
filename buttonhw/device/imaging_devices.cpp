// The imaging devices of the machine's device tree and their driver keys.
#include "buttonhw/device/imaging_devices.h"

#include <chrono>
#include <thread>

#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/registry/registry_key.h"
#include "platform/text/utf.h"

namespace {

// The lookup's string buffers hold 260 characters with the terminator.
constexpr std::size_t kMaxValueChars = 259;

}  // namespace

// The returned callable queries the device tree anew on each call, so devices that arrive or leave
// between two lookups are noticed. A failed listing gives nullopt, which callers can tell from an
// empty list.
ImagingDeviceLister MachineImagingDevices() {
  return []() -> std::optional<std::vector<ImagingDevice>> {
    std::vector<platform::DeviceNode> nodes;
    // Interface listing alone: devices that are not present are listed too.
    if (platform::list_device_nodes(platform::MachineRoot::current(), platform::kImagingClassGuid,
                                    platform::kDigcfDeviceInterface, nodes) != platform::kErrorSuccess) {
      return std::nullopt;
    }
    std::vector<ImagingDevice> devices;
    for (platform::DeviceNode& node : nodes) {
      ImagingDevice device;
      // The nodes belong to this call alone, so their strings can be moved out instead of copied.
      device.driver_key = std::move(node.driver_key);
      device.hardware_ids = std::move(node.hardware_ids);
      device.status_known = true;
      device.started = node.started;
      devices.push_back(std::move(device));
    }
    return devices;
  };
}

RetrySleeper ThreadSleeper() {
  return [](std::uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
}

// Plain concatenation: the class root constant has to supply the separator before the driver key.
std::string DriverKeyPath(std::string_view driver_key) {
  return std::string(platform::kClassKeyRoot) + std::string(driver_key);
}

// A key that can't be opened, a value that can't be read as a string and a value that is too long
// all give the same nullopt, so the retry loop treats them alike.
std::optional<std::string> ReadDriverKeyString(const std::string& key_path, std::string_view name) {
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine).open(key_path, platform::kKeyRead, key) !=
      platform::kErrorSuccess) {
    return std::nullopt;
  }
  std::string value;
  if (key.get_string(name, value) != platform::kErrorSuccess) return std::nullopt;
  // The limit counts UTF-16 units, not the UTF-8 bytes held in `value`. A name of 200 accented
  // letters of two bytes each is 400 bytes long but only 200 units, and passes. Text that does not
  // convert is rejected.
  std::optional<std::u16string> wide = platform::utf8_to_utf16(value);
  if (!wide || wide->size() > kMaxValueChars) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> ReadDriverKeyDword(const std::string& key_path, std::string_view name) {
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine).open(key_path, platform::kKeyRead, key) !=
      platform::kErrorSuccess) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  if (key.get_dword(name, value) != platform::kErrorSuccess) return std::nullopt;
  return value;
}

bool ReadDriverKeyValues(const std::string& key_path, DriverKeyValues& out, bool friendly_only) {
  // Overwrites the target only on success, so a value found by an earlier attempt survives a later
  // one that misses it.
  auto read = [&](const char* name, std::string& target) {
    std::optional<std::string> value = ReadDriverKeyString(key_path, name);
    if (value) target = std::move(*value);
    return value.has_value();
  };
  if (friendly_only) return read("FriendlyName", out.friendly_name);
  // The three reads are done before their results are combined. Chaining the calls with && would
  // stop at the first missing value and leave the later ones unread.
  const bool ds = read("TWAIN_DS_PATH", out.ds_path);
  const bool inproc = read("INPROC_CLSID", out.inproc_clsid);
  const bool hal = read("HAL_CLSID", out.hal_clsid);
  return ds && inproc && hal;
}
