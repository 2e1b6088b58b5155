// Imaging devices of earlier installations and ghost scanner nodes removed.
#include "install/tool/old_devices.h"

#include <vector>

#include "install/sysutil/trace_log.h"
#include "install/tool/device_keys.h"
#include "install/tool/ghost_models.h"
#include "install/tool/inf_lookups.h"
#include "install/tool/file_ops.h"
#include "install/tool/rollback_record.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/oem_inf.h"
#include "platform/files/inf_file.h"
#include "platform/process/system_info.h"
#include "platform/text/case_fold.h"
#include "platform/text/utf.h"

namespace installer {

namespace {

using sysutil::WriteTraceLog;

// The result when no device went: the INF gave no description, nothing matched, or no matching
// device could be kept and removed. One successful removal turns the result into 0.
constexpr std::uint32_t kNoneRemoved = 0xFFFFFFFF;
// SPDRP_DEVICEDESC is read into 260 bytes: 129 characters and the terminator.
constexpr std::size_t kDescriptionChars = 129;
// Longest instance id the ghost walk looks at; a node with a longer one is passed over and stays.
constexpr std::size_t kInstanceIdChars = 259;

// The differences between the two public removals, which both run through RemoveMatchingDevices.
struct Walk {
  const char* name;     // "INFUninstall" or "DeleteOldDevices"
  bool windows2000;     // the published INF stays
  // Ends the walk at the first device whose description matches, even when that device could not
  // be kept or removed.
  bool first_only;
  bool remove_isis;
  RollbackRecord* kept = nullptr;  // keeps each device before it goes
};

// The device description as the 260-byte read gives it; nullopt when it
// does not fit or the device has none.
std::optional<std::string> DeviceDescription(const platform::DeviceNode& device) {
  if (device.description.empty()) return std::nullopt;
  std::optional<std::u16string> wide = platform::utf8_to_utf16(device.description);
  // The length is counted in UTF-16 units, so a character outside the basic plane counts as two.
  // 129 units and the terminator make 130 * 2 = 260 bytes and pass; 130 units are refused.
  if (!wide || wide->size() > kDescriptionChars) return std::nullopt;
  return device.description;
}

// The driver store's INF of the package the device's driver came from;
// empty when the device has no published INF recorded.
std::string PackageOfDevice(const platform::DeviceNode& device) {
  std::optional<DeviceKeyValues> values = ReadDeviceKey(device);
  std::string origin;
  // The name is checked before it is looked up, and the checks run in order: a missing key, a
  // missing value or a name that is not plain ends here without asking for the origin.
  if (!values || !values->inf_path || !IsPlainInfName(*values->inf_path) ||
      platform::published_inf_origin(platform::MachineRoot::current(), *values->inf_path, origin) !=
          platform::kErrorSuccess) {
    return {};
  }
  return origin;
}

// Takes away the published INF that the device's registry key names. It needs that key, so it runs
// before the device itself is removed. A failure is only logged, and the caller goes on to remove
// the device.
void RemoveOemInf(const Walk& walk, const platform::DeviceNode& device) {
  WriteTraceLog("%s: Calling SetupDiOpenDevRegKey", walk.name);
  std::optional<DeviceKeyValues> values = ReadDeviceKey(device);
  if (!values) {
    WriteTraceLog("%s: Can't find registry key", walk.name);
    return;
  }
  WriteTraceLog("%s: SetupDiOpenDevRegKey succeeded", walk.name);
  if (!values->inf_path) {
    WriteTraceLog("%s: InfPath not found in registry", walk.name);
    return;
  }
  WriteTraceLog("%s: Found InfPath in registry", walk.name);
  WriteTraceLog("setupapi.dll loaded");
  WriteTraceLog("%s: Calling SetupUninstallOEMInf", walk.name);
  // The name comes from the registry: only a published INF's bare name is
  // taken, which the removal itself checks as well.
  const bool removed = IsPlainInfName(*values->inf_path) &&
                       platform::uninstall_oem_inf(platform::MachineRoot::current(), *values->inf_path,
                                                   platform::kSuoiForceDelete) == platform::kErrorSuccess;
  WriteTraceLog(removed ? "%s: SetupUninstallOEMInf succeeded" : "%s: SetupUninstallOEMInf failed", walk.name);
}

// Takes the description from the INF, then walks the imaging devices and removes those whose own
// description contains it. For each match the order is fixed: keep it in the record, remove its
// published INF, remove the device. Returns 0 when at least one device went, else kNoneRemoved.
std::uint32_t RemoveMatchingDevices(const Walk& walk, const std::string& inf) {
  WriteTraceLog("%s %s", walk.name, inf.c_str());
  WriteTraceLog(PathExists(inf) ? "%s: The file %s exists" : "%s: The file %s does not exist", walk.name, inf.c_str());
  std::optional<std::string> description = FindINFStringInfo(inf, "USBDeviceDesc");
  if (!description) {
    WriteTraceLog("%s: FindINFStringInfo failed!", walk.name);
    return kNoneRemoved;
  }
  // An empty string is found in every text, so without this stop the walk would match every
  // imaging device that has a readable description.
  if (description->empty()) {
    WriteTraceLog("%s: USBDeviceDesc is empty, no device removed", walk.name);
    return kNoneRemoved;
  }
  if (walk.remove_isis) RemoveISIS(inf);
  // Both sides are case folded and compared as a substring: "Scan 9X" in the INF matches a device
  // called "SCAN 9X #2".
  const std::string wanted = platform::fold_case(*description);
  WriteTraceLog("%s: Friendly name is %s", walk.name, wanted.c_str());
  WriteTraceLog("%s: calling SetupDiGetClassDevs", walk.name);
  std::vector<platform::DeviceNode> devices;
  platform::list_device_nodes(platform::MachineRoot::current(), platform::kImagingClassGuid,
                              platform::kDigcfDeviceInterface, devices);
  WriteTraceLog("%s: looping on SetupDiEnumDeviceInfo", walk.name);
  std::uint32_t result = kNoneRemoved;
  int number = 0;
  for (const platform::DeviceNode& device : devices) {
    ++number;
    WriteTraceLog("SetupDiGetDeviceRegistryProperty %d", number);
    std::optional<std::string> text = DeviceDescription(device);
    if (!text) {
      WriteTraceLog("SetupDiGetDeviceRegistryProperty %i error", number);
      continue;
    }
    const std::string upper = platform::fold_case(*text);
    WriteTraceLog("SetupDiGetDeviceRegistryProperty %d got %s", number, upper.c_str());
    if (upper.find(wanted) == std::string::npos) {
      WriteTraceLog("%s: Friendly name did not match", walk.name);
      continue;
    }
    WriteTraceLog("%s: Friendly name was a match", walk.name);
    // Keeping comes first because PackageOfDevice needs the device's key and its published INF,
    // and the steps below remove both. A device that can't be kept is left alone, since a rollback
    // could not bring it back.
    if (walk.kept != nullptr && !walk.kept->keep_device(device.instance_id, PackageOfDevice(device))) {
      WriteTraceLog("%s: the device can't be kept for a rollback; it stays", walk.name);
      if (walk.first_only) break;
      continue;
    }
    if (walk.windows2000) {
      WriteTraceLog("Win2000");
    } else {
      RemoveOemInf(walk, device);
    }
    WriteTraceLog("SetupDiCallClassInstaller");
    // A later failure does not reset the result: with two matches, one removed and one not, it
    // stays 0.
    if (platform::remove_device(platform::MachineRoot::current(), device.instance_id) == platform::kErrorSuccess) {
      WriteTraceLog("SetupDiCallClassInstaller & SetupDiSetClassInstallParams returned non zero");
      result = 0;
    }
    if (walk.first_only) break;
  }
  return result;
}

}  // namespace

// Removes every matching device and runs RemoveISIS first; on Windows 2000 the published INFs
// stay.
std::uint32_t INFUninstall(bool windows2000, const std::string& inf, RollbackRecord* kept) {
  return RemoveMatchingDevices({"INFUninstall", windows2000, false, true, kept}, inf);
}

// Handles only the first matching device and leaves ISIS alone. The Windows 2000 exception is off,
// so the published INF is removed too.
std::uint32_t DeleteOldDevices(const std::string& inf, RollbackRecord* kept) {
  return RemoveMatchingDevices({"DeleteOldDevices", false, true, false, kept}, inf);
}

// Records the present devices that the INF's models name but that have no driver yet, with an
// empty package name. It must run before the driver package is installed: afterwards a newly bound
// device has a driver key and would be skipped here.
void KeepUnboundDevices(const std::string& inf, RollbackRecord& kept) {
  platform::Win32Error error = platform::kErrorSuccess;
  const std::optional<platform::InfDocument> document = platform::open_inf_file(inf, error);
  if (!document) return;
  // The models section follows the bitness of Windows. An INF that can't be opened has already
  // ended the call with nothing kept.
  for (const platform::InfModel& model : document->models(platform::is_64bit_windows() ? "NTamd64" : "NTx86")) {
    for (const std::string& id : model.hardware_ids) {
      std::vector<platform::DeviceNode> nodes;
      platform::find_devices_by_hardware_id(platform::MachineRoot::current(), id, nodes);
      for (const platform::DeviceNode& node : nodes) {
        if (!node.present || !node.driver_key.empty()) continue;
        if (!kept.keep_device(node.instance_id, "")) {
          WriteTraceLog("KeepUnboundDevices: %s can't be kept for a rollback", node.instance_id.c_str());
        }
      }
    }
  }
}

// Does nothing for a model without a row in the ghost table. Otherwise a node goes when its
// instance id contains either the row's storage id or its USB id.
void RemoveGhostStorageDevices(const std::string& model) {
  std::optional<GhostModel> row = FindGhostModel(model);
  if (!row) return;
  const std::string storage(row->storage_id);
  const std::string usb(row->usb_id);
  WriteTraceLog("RemoveGhostStorageDevices VenProd:'%s' USB_VidPid:'%s'\n", storage.c_str(), usb.c_str());
  std::vector<platform::DeviceNode> nodes;
  // No class is given, so nodes of all classes are walked, and the loop does not ask whether a
  // node is present.
  platform::list_device_nodes(platform::MachineRoot::current(), "", platform::kDigcfAllClasses, nodes);
  for (const platform::DeviceNode& node : nodes) {
    if (node.instance_id.size() > kInstanceIdChars) continue;
    // Only the node's id is put in upper case; the row's ids are compared as they stand, so
    // letters in them must be upper case to match. The removal below uses the id as it was listed.
    const std::string id = platform::ascii_upper(node.instance_id);
    WriteTraceLog("RemoveGhostStorageDevices Found: %s\n", id.c_str());
    if (id.find(storage) == std::string::npos && id.find(usb) == std::string::npos) continue;
    WriteTraceLog("RemoveGhostStorageDevices Remove: %s\n", id.c_str());
    platform::remove_device(platform::MachineRoot::current(), node.instance_id);
  }
}

}  // namespace installer
