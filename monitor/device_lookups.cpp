// Scanner volume identity and device lookups on the machine's tree.
#include "monitor/device_lookups.h"

#include <optional>
#include <vector>

#include "install/sysutil/trace_log.h"
#include "monitor/storage_ids.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_path.h"
#include "platform/text/case_fold.h"

namespace monitor {

namespace {

using namespace platform;
using sysutil::WriteTraceLog;

// Tells which scanners are attached by turning disk instance ids into imaging interface paths and
// comparing them with what the device tree lists at that moment. Disk lookups take the present
// disks through members and member_id, then use the id itself or the name built from its serial.
// Imaging lookups go through members and member_symbolic_name, which reads the name from the
// node's driver key. The lookups share only root_, so they may be called in any order.
constexpr std::string_view kImagingNamePrefix = "\\\\?\\usb#vid_e7a2&pid_04DD#";
// The GUID is in lower case here and in upper case in imaging_node_actions.cpp, so names are
// compared without regard to ASCII case or folded to upper case first.
constexpr std::string_view kImagingNameSuffix = "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// The members of a class listing; nullopt when no list can be had.
std::optional<std::vector<DeviceNode>> members(const MachineRoot& root, std::string_view class_guid,
                                               std::uint32_t flags) {
  std::vector<DeviceNode> nodes;
  if (list_device_nodes(root, class_guid, flags, nodes) != kErrorSuccess) return std::nullopt;
  return nodes;
}

// A disk member's instance id as its buffer holds it; nullopt when it can't be read.
std::optional<std::string> member_id(const DeviceNode& node) {
  // The length is counted in UTF-16 units, not bytes, and 259 is the longest accepted, which
  // leaves one unit of the 260 for the terminator. A longer id is skipped whole, never cut,
  // because a cut id could match the wrong device.
  if (node.instance_id.empty() || utf16_units(node.instance_id) >= kDeviceTextUnits) return std::nullopt;
  return node.instance_id;
}

// An image member's SymbolicName: REG_SZ in its driver key, within its buffer.
std::optional<std::string> member_symbolic_name(const DeviceNode& node) {
  // With an empty driver key the path below would be kClassKeyRoot itself, not the key of one
  // device.
  if (node.driver_key.empty()) return std::nullopt;
  RegistryKey driver;
  // Read access is all a lookup needs.
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .open(std::string(kClassKeyRoot) + node.driver_key, kKeyRead, driver) != kErrorSuccess) {
    return std::nullopt;
  }
  std::string value;
  RegType type = 0;
  // A value of another type, such as REG_EXPAND_SZ, counts as no name even when its text could be
  // read.
  if (driver.get_string("SymbolicName", value, &type) != kErrorSuccess || type != kRegSz) return std::nullopt;
  if (utf16_units(value) >= kDeviceTextUnits) return std::nullopt;
  return value;
}

// The flags decide what a match means: without kDigcfPresent, nodes of unplugged devices are
// searched too; with it, only present ones. A member without a readable name is passed over and
// the search goes on.
bool has_imaging_node(const MachineRoot& root, const std::string& name, std::uint32_t flags) {
  std::optional<std::vector<DeviceNode>> nodes = members(root, kImagingClassGuid, flags);
  if (!nodes) return false;
  for (const DeviceNode& node : *nodes) {
    std::optional<std::string> symbolic_name = member_symbolic_name(node);
    if (symbolic_name && iequals_ascii(*symbolic_name, name)) return true;
  }
  return false;
}

}  // namespace

std::string ImagingDeviceSymbolicNameFromVolumeInstanceId(std::string_view strInstanceId, bool& bNoSerialNumber) {
  bNoSerialNumber = false;
  const std::optional<std::string> serial = SerialSegment(strInstanceId);
  if (!serial) return {};
  const std::string& segment = *serial;
  if (segment.empty()) return {};
  if (segment.find('&') != std::string::npos) {
    bNoSerialNumber = true;
    return {};
  }
  // The serial goes in as text, never as a format.
  return std::string(kImagingNamePrefix) + segment + std::string(kImagingNameSuffix);
}

std::string MachineScannerLookups::ImagingDeviceSymbolicNameFromVolumeInstanceId(const std::string& strInstanceId,
                                                                                 bool& bNoSerialNumber) const {
  // The namespace must be written out: inside the class the bare name finds this member, which
  // would call itself without end.
  return monitor::ImagingDeviceSymbolicNameFromVolumeInstanceId(strInstanceId, bNoSerialNumber);
}

bool MachineScannerLookups::IsDeviceOn(const std::string& strSymbolicName) const {
  std::optional<std::vector<DeviceNode>> disks = members(root_, platform::kDiskInterfaceClass, kDigcfDeviceInterface | kDigcfPresent);
  if (!disks) return false;
  for (const DeviceNode& disk : *disks) {
    std::optional<std::string> id = member_id(disk);
    if (!id) continue;
    bool no_serial = false;
    std::string name = monitor::ImagingDeviceSymbolicNameFromVolumeInstanceId(*id, no_serial);
    if (!name.empty() && iequals_ascii(name, strSymbolicName)) return true;
  }
  return false;
}

// True at the first present disk whose scanner has no imaging node at all. FindImagingDevice
// searches absent nodes too, so a scanner with a disabled node is not new. Disks without a usable
// name, generated ids among them, are passed over.
bool MachineScannerLookups::IsNewImagingDeviceOn() const {
  WriteTraceLog("IsNewImagingDeviceOn START");
  bool result = false;
  if (std::optional<std::vector<DeviceNode>> disks =
          members(root_, platform::kDiskInterfaceClass, kDigcfDeviceInterface | kDigcfPresent)) {
    for (const DeviceNode& disk : *disks) {
      std::optional<std::string> id = member_id(disk);
      if (!id) continue;
      bool no_serial = false;
      std::string name = monitor::ImagingDeviceSymbolicNameFromVolumeInstanceId(*id, no_serial);
      WriteTraceLog("IsNewImagingDeviceOn ImagingDeviceSymbolicNameFromVolumeInstanceId - strInstanceId: %s - '%s', %08X",
                    id->c_str(), name.c_str(), no_serial ? 1u : 0u);
      if (name.empty()) continue;
      const bool found = FindImagingDevice(name);
      WriteTraceLog("IsNewImagingDeviceOn FindImagingDevice - %s, %08X", name.c_str(), found ? 1u : 0u);
      if (!found) {
        result = true;
        break;
      }
    }
  }
  WriteTraceLog("IsNewImagingDeviceOn END bRet - %08X", result ? 1u : 0u);
  return result;
}

void MachineScannerLookups::ListOnLineVolumeDevices(VolumeMap& mapOnLineVolumeDevices) const {
  std::optional<std::vector<DeviceNode>> disks = members(root_, platform::kDiskInterfaceClass, kDigcfDeviceInterface | kDigcfPresent);
  if (!disks) return;
  for (const DeviceNode& disk : *disks) {
    std::optional<std::string> id = member_id(disk);
    if (!id) continue;
    bool no_serial = false;
    std::string name = monitor::ImagingDeviceSymbolicNameFromVolumeInstanceId(*id, no_serial);
    WriteTraceLog(
        "ListOnLineVolumeDevices ImagingDeviceSymbolicNameFromVolumeInstanceId - strInstanceId: %s - '%s', %08X",
        id->c_str(), name.c_str(), no_serial ? 1u : 0u);
    if (name.empty()) continue;
    const std::string key = ascii_upper(name);
    // Entries are added to whatever the caller's map holds. The key is in upper case because
    // UninstallOffLineImagingDevices looks names up in that form; if two disks give the same name,
    // the later id stays.
    mapOnLineVolumeDevices[key] = *id;
    WriteTraceLog("ListOnLineVolumeDevices mapOnLineVolumeDevices[%s]=%s", key.c_str(), id->c_str());
  }
}

// Finds the node whether or not the device is present, unlike IsImagingDeviceEnabled, which adds
// kDigcfPresent.
bool MachineScannerLookups::FindImagingDevice(const std::string& strSymbolicName) const {
  return has_imaging_node(root_, strSymbolicName, kDigcfDeviceInterface);
}

bool MachineScannerLookups::IsImagingDeviceEnabled(const std::string& strSymbolicName) const {
  return has_imaging_node(root_, strSymbolicName, kDigcfDeviceInterface | kDigcfPresent);
}

// Compares the ids themselves, so a disk with a generated id, which has no imaging name, can be
// found here too.
bool MachineScannerLookups::IsVolumeDeviceOnLine(const std::string& strInstanceId) const {
  std::optional<std::vector<DeviceNode>> disks = members(root_, platform::kDiskInterfaceClass, kDigcfDeviceInterface | kDigcfPresent);
  if (!disks) return false;
  for (const DeviceNode& disk : *disks) {
    std::optional<std::string> id = member_id(disk);
    if (id && iequals_ascii(*id, strInstanceId)) return true;
  }
  return false;
}

}  // namespace monitor
