// The in-memory device tree of the sweep's tests.
#include "monitor/tests/fake_machine.h"

#include "monitor/device_lookups.h"
#include "monitor/monitor_module.h"
#include "monitor/storage_ids.h"
#include "platform/registry/registry_key.h"
#include "platform/text/case_fold.h"

namespace monitor::testing {

using namespace platform;

namespace {

// Plays both the scanner lookups and the device setup on one map of nodes keyed by instance id,
// which tests may also edit directly. Plugging and unplugging mark a scanner's nodes present or
// absent, and the lookups derive names from the disk ids and compare them with the names held by
// imaging nodes. A new imaging node arrives in two steps: CreateRootDevice adds it without an
// interface, then UpdateDriver gives it one, with a name taken from the DeviceID in the registry,
// which must be saved by then. Lists come out in the map's id order.
std::string UsbId(const std::string& serial) { return "USB\\VID_E7A2&PID_04DD\\" + serial; }
// Holds the disk's path inside it, so SerialSegment finds the serial here as in the disk id:
// "S1&0" is cut to S1.
std::string VolumeId(const std::string& serial) {
  return "STORAGE\\VOLUME\\_??_USBSTOR#DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00#" + serial +
         "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

}  // namespace

std::string FakeMachine::DiskId(const std::string& serial) {
  return "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00\\" + serial + "&0";
}

// The serial is upper-cased because the naming rule upper-cases the disk id it reads; both ways
// give the same text.
std::string FakeMachine::SymbolicName(const std::string& serial) {
  return "\\\\?\\usb#vid_e7a2&pid_04DD#" + ascii_upper(serial) + "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

// Indexing creates a missing node and keeps an existing one, so plugging in again preserves its
// enabled state, refusals and veto. Keys are case-sensitive: the same serial must be spelled the
// same way each time.
void FakeMachine::Plug(const std::string& serial) {
  nodes[UsbId(serial)].kind = FakeNode::Kind::Usb;
  nodes[DiskId(serial)].kind = FakeNode::Kind::Disk;
  nodes[VolumeId(serial)].kind = FakeNode::Kind::Volume;
  for (const std::string& id : {UsbId(serial), DiskId(serial), VolumeId(serial)}) nodes[id].present = true;
}

void FakeMachine::Unplug(const std::string& serial) {
  for (const std::string& id : {UsbId(serial), DiskId(serial), VolumeId(serial)}) {
    // Nodes stay in the map, only marked absent. Using find keeps an unknown serial from creating
    // any.
    if (auto it = nodes.find(id); it != nodes.end()) it->second.present = false;
  }
}

std::string FakeMachine::AddImagingNode(const std::string& serial, bool present, bool enabled) {
  std::string id;
  for (int n = 0;; ++n) {
    // Takes the first free number, padded to four digits up to 99: 7 gives 0007 and 12 gives 0012.
    id = "ROOT\\IMAGE\\" + std::string(n < 10 ? "000" : "00") + std::to_string(n);
    if (!nodes.count(id)) break;
  }
  FakeNode& node = nodes[id];
  node.kind = FakeNode::Kind::Imaging;
  node.present = present;
  node.enabled = enabled;
  node.symbolic_name = SymbolicName(serial);
  node.hardware_ids = {kImagingHardwareId};
  return id;
}

// The call inside needs its monitor:: qualifier: this member hides the free function of the same
// name and would otherwise call itself.
std::string FakeMachine::ImagingDeviceSymbolicNameFromVolumeInstanceId(const std::string& strInstanceId,
                                                                       bool& bNoSerialNumber) const {
  // The naming rule itself: it reads no machine state.
  return monitor::ImagingDeviceSymbolicNameFromVolumeInstanceId(strInstanceId, bNoSerialNumber);
}

bool FakeMachine::IsDeviceOn(const std::string& strSymbolicName) const {
  for (const auto& [id, node] : nodes) {
    bool generated = false;
    if (node.kind == FakeNode::Kind::Disk && node.present &&
        iequals_ascii(ImagingDeviceSymbolicNameFromVolumeInstanceId(id, generated), strSymbolicName)) {
      return true;
    }
  }
  return false;
}

// FindImagingDevice ignores presence and state, so a scanner whose node is disabled or absent is
// not new. Generated ids drop out by their empty name.
bool FakeMachine::IsNewImagingDeviceOn() const {
  for (const auto& [id, node] : nodes) {
    bool generated = false;
    if (node.kind != FakeNode::Kind::Disk || !node.present) continue;
    const std::string name = ImagingDeviceSymbolicNameFromVolumeInstanceId(id, generated);
    if (!name.empty() && !FindImagingDevice(name)) return true;
  }
  return false;
}

// Adds to the map without clearing it. When two disks share a name, the later id in map order
// stays.
void FakeMachine::ListOnLineVolumeDevices(VolumeMap& map) const {
  for (const auto& [id, node] : nodes) {
    bool generated = false;
    if (node.kind != FakeNode::Kind::Disk || !node.present) continue;
    const std::string name = ImagingDeviceSymbolicNameFromVolumeInstanceId(id, generated);
    if (!name.empty()) map[ascii_upper(name)] = id;
  }
}

// Absent and disabled nodes count too; one still waiting for its driver's interface doesn't.
bool FakeMachine::FindImagingDevice(const std::string& strSymbolicName) const {
  for (const auto& [id, node] : nodes) {
    if (node.kind == FakeNode::Kind::Imaging && node.has_interface && node.symbolic_name &&
        iequals_ascii(*node.symbolic_name, strSymbolicName)) {
      return true;
    }
  }
  return false;
}

bool FakeMachine::IsImagingDeviceEnabled(const std::string& strSymbolicName) const {
  for (const auto& [id, node] : nodes) {
    if (node.kind == FakeNode::Kind::Imaging && node.has_interface && node.present && node.enabled &&
        node.symbolic_name && iequals_ascii(*node.symbolic_name, strSymbolicName)) {
      return true;
    }
  }
  return false;
}

bool FakeMachine::IsVolumeDeviceOnLine(const std::string& strInstanceId) const {
  auto it = nodes.find(strInstanceId);
  return it != nodes.end() && it->second.kind == FakeNode::Kind::Disk && it->second.present;
}

// Includes absent, disabled and unnamed nodes, so leftovers show up as well.
std::optional<std::vector<ImagingNode>> FakeMachine::ImagingNodes() {
  std::vector<ImagingNode> out;
  for (const auto& [id, node] : nodes) {
    if (node.kind == FakeNode::Kind::Imaging && node.has_interface) out.push_back({id, node.symbolic_name});
  }
  return out;
}

std::optional<std::vector<std::string>> FakeMachine::DiskInstanceIds() {
  std::vector<std::string> out;
  for (const auto& [id, node] : nodes) {
    if (node.kind == FakeNode::Kind::Disk) out.push_back(id);
  }
  return out;
}

std::optional<std::vector<std::string>> FakeMachine::AllInstanceIds() {
  std::vector<std::string> out;
  for (const auto& [id, node] : nodes) out.push_back(id);
  return out;
}

// Goes by hardware id alone, so it also finds a node just created without an interface. The break
// lists a node once even if several of its ids match.
std::optional<std::vector<ImagingNode>> FakeMachine::NodesWithHardwareId(const std::string& hardware_id) {
  std::vector<ImagingNode> out;
  for (const auto& [id, node] : nodes) {
    for (const std::string& held : node.hardware_ids) {
      if (iequals_ascii(held, hardware_id)) {
        out.push_back({id, node.symbolic_name, node.device_installed});
        break;
      }
    }
  }
  return out;
}

// Each call is recorded first, even one that then fails. A refusal reports success, asks for a
// restart and leaves the state alone: with refusals at 2, the third call is the first to change
// anything.
Win32Error FakeMachine::ChangeState(const std::string& instance_id, bool enable, bool& restart) {
  state_calls.push_back(instance_id + (enable ? " enable" : " disable"));
  restart = false;
  auto it = nodes.find(instance_id);
  if (it == nodes.end()) return 0xE000020B;
  FakeNode& node = it->second;
  if (node.veto) return 0xE0000231;
  if (node.refusals > 0) {
    --node.refusals;
    restart = true;
    return kErrorSuccess;
  }
  node.enabled = enable;
  return kErrorSuccess;
}

// Only removals that found a node are recorded. The node's settings go with it, so plugging in
// again starts from the defaults.
Win32Error FakeMachine::Remove(const std::string& instance_id) {
  if (nodes.erase(instance_id) == 0) return 0xE000020B;
  removed.push_back(instance_id);
  return kErrorSuccess;
}

std::optional<InfClass> FakeMachine::GetInfClass(const std::string&, Win32Error& error) {
  if (inf_class_fails) {
    error = kErrorFileNotFound;
    return std::nullopt;
  }
  error = kErrorSuccess;
  return InfClass{"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", "Image"};
}

Win32Error FakeMachine::CreateRootDevice(const InfClass&, const std::string& hardware_id, std::string& instance_id) {
  for (int n = 0;; ++n) {
    instance_id = "ROOT\\IMAGE\\" + std::string(n < 10 ? "000" : "00") + std::to_string(n);
    if (!nodes.count(instance_id)) break;
  }
  FakeNode& node = nodes[instance_id];
  node.kind = FakeNode::Kind::Imaging;
  // Hides the node from ImagingNodes and the name lookups until UpdateDriver has run.
  node.has_interface = false;
  node.hardware_ids = {hardware_id};
  return kErrorSuccess;
}

Win32Error FakeMachine::UpdateDriver(const std::string& hardware_id, const std::string&, bool& reboot) {
  reboot = false;
  // Runs before the outcome is chosen, so a test can change the tree in the middle of an update,
  // even one that fails.
  if (during_update) during_update();
  // The failing cases return before any node is touched, leaving the new one without interface or
  // name. A restart request still installs. UnplugsMeanwhile acts like Installs here; a change to
  // the scanner has to come from during_update.
  switch (update) {
    case DriverUpdate::ModuleMissing: return kErrorModNotFound;
    case DriverUpdate::ExportMissing: return kErrorProcNotFound;
    case DriverUpdate::Fails: return 0xE0000203;  // ERROR_NO_DRIVER_SELECTED
    case DriverUpdate::AsksRestart: reboot = true; break;
    case DriverUpdate::UnplugsMeanwhile:
    case DriverUpdate::Installs: break;
  }
  // The driver package's co-installer: a new node gets the SymbolicName of
  // the scanner whose DeviceID the monitor saved.
  std::string device_id;
  RegistryKey key;
  if (RegistryKey::predefined(RootKey::LocalMachine).open(kModelKey, kKeyRead | kKeyWow64_64Key, key) == kErrorSuccess) {
    key.get_string("DeviceID", device_id);
  }
  // A DeviceID of USB\VID_E7A2&PID_04DD\S1 gives serial S1. If none could be read there is no
  // backslash, and the node gets its interface but no name.
  const std::size_t slash = device_id.rfind('\\');
  for (auto& [id, node] : nodes) {
    // Nodes that already have an interface are skipped, so an update never renames an earlier
    // scanner's node.
    if (node.kind != FakeNode::Kind::Imaging || node.has_interface) continue;
    if (node.hardware_ids.empty() || !iequals_ascii(node.hardware_ids.front(), hardware_id)) continue;
    node.has_interface = true;
    if (slash != std::string::npos) node.symbolic_name = SymbolicName(device_id.substr(slash + 1));
  }
  return kErrorSuccess;
}

// Ignores interface, presence and enabled state, so duplicates and leftovers of a scanner are
// counted too.
std::vector<std::string> FakeMachine::ImagingNodesOf(const std::string& serial) const {
  std::vector<std::string> ids;
  for (const auto& [id, node] : nodes) {
    if (node.kind == FakeNode::Kind::Imaging && node.symbolic_name &&
        iequals_ascii(*node.symbolic_name, SymbolicName(serial))) {
      ids.push_back(id);
    }
  }
  return ids;
}

}  // namespace monitor::testing
