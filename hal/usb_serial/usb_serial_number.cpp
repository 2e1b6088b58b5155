// The walk over controllers, hubs and ports.
#include "hal/usb_serial/usb_serial_number.h"

#include <set>

#include "hal/usb_serial/usb_descriptors.h"
#include "platform/text/case_fold.h"

namespace hal {

namespace {

using platform::usb::PortConnection;
using platform::usb::UsbTopology;

// USB allows five hubs between a root hub and a device; a tree that claims
// more (or loops back on itself) is not walked further.
constexpr int kMaxHubDepth = 6;

// Searches depth first from the host controllers for the device with the wanted ids and driver
// key, then reads its serial string through the same hub and port. Run starts each root hub at
// depth 0, and EnumerateHub and EnumerateHubPorts call each other to go down through external
// hubs. The loops at all levels test m_bFound, so one match ends the whole walk. Visited hubs and
// the result stay in the object, so an object is good for one Run.
class SerialNumberWalk {
 public:
  SerialNumberWalk(UsbTopology& topology, std::uint16_t vid, std::uint16_t pid, std::string_view driverKey)
      : m_Topology(topology), m_Vid(vid), m_Pid(pid), m_strDriverKey(platform::fold_case(driverKey)) {}

  std::string Run() {
    // An empty key would otherwise match a device that reports an empty key.
    if (m_strDriverKey.empty()) return {};
    for (int controller = 0; controller < kHostControllerCount && !m_bFound; ++controller) {
      if (std::optional<std::string> root = m_Topology.RootHubName(controller)) EnumerateHub(*root, 0);
    }
    return m_strResult;
  }

 private:
  void EnumerateHub(const std::string& hub, int depth) {
    // Depth is tested before the name is recorded, so a hub refused as too deep can still be
    // entered by a shorter path. The insert fails for a name already seen, which ends loops.
    if (depth > kMaxHubDepth || !m_setVisited.insert(hub).second) return;
    std::optional<std::uint8_t> ports = m_Topology.HubPortCount(hub);
    if (ports) EnumerateHubPorts(hub, *ports, depth);
  }

  void EnumerateHubPorts(const std::string& hub, std::uint8_t count, int depth) {
    // The counter is wider than count: an 8-bit one would wrap from 255 to 0 and never pass a
    // count of 255.
    for (std::uint32_t port = 1; port <= count && !m_bFound; ++port) {
      std::optional<PortConnection> connection = m_Topology.ConnectionInformationEx(hub, port);
      if (!connection) connection = m_Topology.ConnectionInformation(hub, port);
      if (!connection || !connection->connected) continue;
      if (connection->is_hub) {
        std::optional<std::string> external = m_Topology.ExternalHubName(hub, port);
        if (external && !external->empty()) EnumerateHub(*external, depth + 1);
        continue;
      }
      std::optional<DeviceDescriptorIds> ids = ParseDeviceDescriptor(connection->device_descriptor);
      if (!ids || ids->vendor_id != m_Vid || ids->product_id != m_Pid) continue;
      // Another scanner of the model on this hub: go on to the next port.
      std::optional<std::string> key = m_Topology.DriverKeyName(hub, port);
      if (!key || platform::fold_case(*key) != m_strDriverKey) continue;
      // Set before the serial is read, so a matching device ends the walk even if its serial can't
      // be read; the result is then empty and not another device's.
      m_bFound = true;
      m_strResult = GetStringDescriptors(hub, port, *ids);
    }
  }

  std::string GetStringDescriptors(const std::string& hub, std::uint32_t port, const DeviceDescriptorIds& ids) {
    std::optional<std::vector<std::uint8_t>> languages =
        m_Topology.Descriptor(hub, port, 0x0300, 0, kStringDescriptorLength);
    if (!languages) return {};
    std::optional<std::uint16_t> language = FirstLanguageId(*languages);
    if (!language || ids.serial_index == 0) return {};
    // The string type 3 goes in the high byte and the index in the low one: index 3 asks for
    // 0x0303, in the language just read.
    std::optional<std::vector<std::uint8_t>> serial = m_Topology.Descriptor(
        hub, port, static_cast<std::uint16_t>(0x0300 | ids.serial_index), *language, kStringDescriptorLength);
    if (!serial) return {};
    return StringDescriptorText(*serial).value_or(std::string());
  }

  UsbTopology& m_Topology;
  const std::uint16_t m_Vid;
  const std::uint16_t m_Pid;
  const std::string m_strDriverKey;
  std::set<std::string> m_setVisited;
  bool m_bFound = false;
  std::string m_strResult;
};

}  // namespace

std::string GetUsbSerialNumber(UsbTopology& topology, std::uint16_t vid, std::uint16_t pid, std::string_view driverKey) {
  return SerialNumberWalk(topology, vid, pid, driverKey).Run();
}

std::string GetUsbSerialNumber(std::uint16_t vid, std::uint16_t pid, std::string_view driverKey) {
  // The topology is owned here and outlives the walk, which keeps only a reference to it.
  std::unique_ptr<UsbTopology> topology = platform::usb::open_machine_usb_topology(platform::MachineRoot::current());
  return GetUsbSerialNumber(*topology, vid, pid, driverKey);
}

}  // namespace hal
