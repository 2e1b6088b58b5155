// The imaging device behind an interface path.
#include "invoke_task/imaging_device_lookup.h"

#include <vector>

#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_path.h"
#include "platform/text/case_fold.h"

namespace invoke_task {

namespace {

using namespace platform;

// A REG_SZ value that fits its buffer (with its terminating zero).
std::optional<std::string> read_sz(const RegistryKey& key, std::string_view name) {
  std::string value;
  RegType type = 0;
  // The type is checked as well as the result, so a REG_EXPAND_SZ or REG_MULTI_SZ value is refused
  // even if it can be read as text.
  if (key.get_string(name, value, &type) != kErrorSuccess || type != kRegSz) return std::nullopt;
  // At most 259 units pass, which leaves one for the zero.
  if (utf16_units(value) >= kValueBufferUnits) return std::nullopt;
  return value;
}

}  // namespace

int ReplaceInterfaceClassGuid(std::string& path) {
  int replaced = 0;
  for (std::size_t at = 0; (at = path.find(kUsbInterfaceClass, at)) != std::string::npos;) {
    path.replace(at, kUsbInterfaceClass.size(), kImagingInterfaceClass);
    // Continues behind the inserted id, so replaced text isn't searched again.
    at += kImagingInterfaceClass.size();
    ++replaced;
  }
  return replaced;
}

std::optional<std::string> FindImagingDeviceInstanceId(const MachineRoot& root, std::string_view path) {
  // The replacement is case-sensitive and looks for an upper-case id, so a path with
  // "{a5dcbf10-..." is found only after this. The later comparison ignores case, so the rest of
  // the path loses nothing.
  std::string imaging_path = ascii_upper(path);
  ReplaceInterfaceClassGuid(imaging_path);
  std::vector<DeviceNode> nodes;
  if (list_device_nodes(root, kImagingClassGuid, kDigcfPresent, nodes) != kErrorSuccess) return std::nullopt;
  for (const DeviceNode& node : nodes) {
    RegistryKey driver;
    // A node without a usable driver key is skipped; it must not end the search for the others.
    if (node.driver_key.empty() ||
        RegistryKey::predefined(RootKey::LocalMachine)
                .open(std::string(kClassKeyRoot) + node.driver_key, kKeyRead, driver) != kErrorSuccess) {
      continue;
    }
    std::optional<std::string> symbolic_name = read_sz(driver, "SymbolicName");
    if (!symbolic_name || !iequals(*symbolic_name, imaging_path)) continue;
    // A matching device whose id is missing or too long doesn't end the search either: a later
    // match may still supply one.
    if (std::optional<std::string> instance_id = read_sz(driver, "DeviceInstanceID")) return instance_id;
  }
  return std::nullopt;
}

}  // namespace invoke_task
