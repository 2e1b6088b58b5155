// DeviceSetup on the machine's device tree.
#include "monitor/machine_setup.h"

#include "platform/devices/device_installation.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/scanner_nodes.h"
#include "platform/files/inf_file.h"
#include "platform/modules/module_loader.h"
#include "platform/registry/registry_key.h"
#include "platform/text/case_fold.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace monitor {

namespace {

using namespace platform;

// Answers the sweep's questions about the device tree and carries out its node changes through the
// platform's device functions and the nodes' driver keys in the registry. The list queries read
// the tree anew at each call and keep nothing but the machine root between calls, so a node
// returned by one call may be gone at the next. A query that fails gives nullopt, which a caller
// must keep apart from an empty list. The changes return a Win32 error, and their restart or
// reboot flag is cleared before the work starts.
std::optional<std::vector<DeviceNode>> List(const MachineRoot& root, std::string_view klass, std::uint32_t flags) {
  std::vector<DeviceNode> nodes;
  if (list_device_nodes(root, klass, flags, nodes) != kErrorSuccess) return std::nullopt;
  return nodes;
}

// SymbolicName of the node's driver key, when it is a REG_SZ value.
std::optional<std::string> SymbolicNameOf(const DeviceNode& node) {
  // With an empty driver key the path below would be the class root itself, and its values would
  // be taken for the node's.
  if (node.driver_key.empty()) return std::nullopt;
  RegistryKey key;
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .open(std::string(kClassKeyRoot) + node.driver_key, kKeyAllAccess, key) != kErrorSuccess) {
    return std::nullopt;
  }
  std::string value;
  RegType type = kRegNone;
  // A SymbolicName of another registry type counts as missing, which is how a half-made node is
  // told from a finished one.
  if (key.get_string("SymbolicName", value, &type) != kErrorSuccess || type != kRegSz) return std::nullopt;
  return value;
}

// The device's installation marks itself unfinished before it writes the
// node's FriendlyName, and keeps a record of the copy it makes: a bound node
// with none of these failed before anything of it could be written (a full
// disk), and nothing would make it later. Unreadable records tell nothing.
bool DeviceInstallationBegun(const MachineRoot& root, const DeviceNode& node) {
  RegistryKey key;
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .open(std::string(kClassKeyRoot) + node.driver_key, kKeyRead, key) != kErrorSuccess) {
    return true;
  }
  std::string friendly;
  if (key.get_string("FriendlyName", friendly) == kErrorSuccess && !friendly.empty()) return true;
  // Reached only without a usable FriendlyName; the installation record then decides, and when it
  // cannot be read the node counts as begun.
  return device_installation_recorded(root, node.instance_id).value_or(true);
}

std::vector<std::string> Ids(const std::vector<DeviceNode>& nodes) {
  std::vector<std::string> ids;
  for (const DeviceNode& node : nodes) ids.push_back(node.instance_id);
  return ids;
}

}  // namespace

MachineSetup::MachineSetup() : m_Root(MachineRoot::current()) {}

std::optional<std::vector<ImagingNode>> MachineSetup::ImagingNodes() {
  std::optional<std::vector<DeviceNode>> nodes = List(m_Root, kImagingClassGuid, kDigcfDeviceInterface);
  if (!nodes) return std::nullopt;
  std::vector<ImagingNode> out;
  // A node without a readable name is still listed, with nullopt as its name.
  for (const DeviceNode& node : *nodes) out.push_back({node.instance_id, SymbolicNameOf(node)});
  return out;
}

std::optional<std::vector<std::string>> MachineSetup::DiskInstanceIds() {
  std::optional<std::vector<DeviceNode>> nodes = List(m_Root, kDiskInterfaceClass, kDigcfDeviceInterface);
  if (!nodes) return std::nullopt;
  return Ids(*nodes);
}

std::optional<std::vector<std::string>> MachineSetup::AllInstanceIds() {
  // No class filter and no present-only flag, so ids of devices that are not attached now are in
  // the list too.
  std::optional<std::vector<DeviceNode>> nodes = List(m_Root, {}, kDigcfAllClasses);
  if (!nodes) return std::nullopt;
  return Ids(*nodes);
}

std::optional<std::vector<ImagingNode>> MachineSetup::NodesWithHardwareId(const std::string& hardware_id) {
  std::vector<DeviceNode> nodes;
  if (find_devices_by_hardware_id(m_Root, hardware_id, nodes) != kErrorSuccess) return std::nullopt;
  std::vector<ImagingNode> out;
  for (const DeviceNode& node : nodes) {
    // A driver key that cannot be read now (other than for being missing)
    // tells nothing of the node: left out.
    if (!node.driver_key.empty()) {
      RegistryKey key;
      const Win32Error error = RegistryKey::predefined(RootKey::LocalMachine)
                                   .open(std::string(kClassKeyRoot) + node.driver_key, kKeyRead, key);
      if (error != kErrorSuccess && error != kErrorFileNotFound) continue;
    }
    ImagingNode listed{node.instance_id, SymbolicNameOf(node)};
    // Only a named node can be reported as not installed: with no SymbolicName the flag is true
    // whatever the records say. A node with a name, no FriendlyName and no installation record
    // gets false.
    listed.device_installed = !listed.symbolic_name || DeviceInstallationBegun(m_Root, node);
    out.push_back(std::move(listed));
  }
  return out;
}

Win32Error MachineSetup::ChangeState(const std::string& instance_id, bool enable, bool& restart) {
  restart = false;
  return change_device_state(m_Root, instance_id, enable, &restart);
}

Win32Error MachineSetup::Remove(const std::string& instance_id) { return remove_device(m_Root, instance_id); }

std::optional<InfClass> MachineSetup::GetInfClass(const std::string& inf_path, Win32Error& error) {
  return get_inf_class(inf_path, m_Root, error);
}

Win32Error MachineSetup::CreateRootDevice(const InfClass& inf_class, const std::string& hardware_id,
                                          std::string& instance_id) {
  return create_root_device(m_Root, inf_class.class_name, ascii_lower(inf_class.class_guid), {hardware_id},
                            instance_id);
}

Win32Error MachineSetup::UpdateDriver(const std::string& hardware_id, const std::string& inf_path, bool& reboot) {
  reboot = false;
  ModuleError error;
  // Held to the end of the method, since `update` points into this library.
  std::optional<Library> newdev = Library::load("newdev.dll", &error);
  if (!newdev) return error.code;
  using Update = int(void*, const char16_t*, const char16_t*, std::uint32_t, int*);
  Update* update = newdev->function<Update>("UpdateDriverForPlugAndPlayDevicesW", &error);
  if (update == nullptr) return error.code;
  const std::optional<std::u16string> id = utf8_to_utf16(hardware_id);
  const std::optional<std::u16string> inf = utf8_to_utf16(inf_path);
  // Text that does not convert is refused here, before the driver update has touched a device.
  if (!id || !inf) return kErrorInvalidParameter;
  int reboot_required = 0;
  // Installs the given INF's driver even when the device already has one that Windows ranks
  // higher.
  constexpr std::uint32_t kInstallFlagForce = 0x1;
  if (update(nullptr, id->c_str(), inf->c_str(), kInstallFlagForce, &reboot_required) == 0) {
    // The function answers zero on failure and leaves the reason in the last error, which must be
    // read before another call can overwrite it. If that reads 0, 31 is returned instead, so a
    // failed update is not taken for success.
    const Win32Error failure = get_last_error();
    return failure != kErrorSuccess ? failure : kErrorGenFailure;
  }
  reboot = reboot_required != 0;
  return kErrorSuccess;
}

}  // namespace monitor
