// The table-driven USB tree.
#include "hal/usb_serial/tests/fake_usb_tree.h"

#include <algorithm>

namespace hal::testing {

// Builds USB descriptor bytes and answers topology queries from in-memory tables, so a walk can
// run without hardware. The builder functions fill FakePort entries; a test puts those into the
// public controller and hub maps, and the overrides look them up there. Port queries go through
// At, which turns a port number into a table entry, and a missing entry becomes nullopt. The one
// thing a query changes is the log of descriptor requests.
std::vector<std::uint8_t> DeviceDescriptor(std::uint16_t vid, std::uint16_t pid, std::uint8_t serial_index) {
  // Two-byte fields go low byte first: vendor id 0xE7A2 is stored as 0xA2, 0xE7 at offsets 8 and
  // 9. The product id follows at 10 and 11, and the serial index sits at 16.
  return {18, 1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64,
          static_cast<std::uint8_t>(vid & 0xFF), static_cast<std::uint8_t>(vid >> 8),
          static_cast<std::uint8_t>(pid & 0xFF), static_cast<std::uint8_t>(pid >> 8),
          0x00, 0x01, 1, 2, serial_index, 1};
}

std::vector<std::uint8_t> StringDescriptor(const std::u16string& text) {
  // The length byte counts the two header bytes and two per UTF-16 unit, so a one-letter text
  // gives 4. It has to fit one byte, which limits the text to 126 units.
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

FakePort ScannerPort(const std::string& driver_key, const std::u16string& serial, std::uint16_t vid, std::uint16_t pid) {
  FakePort port;
  // The index must agree with the key of the serial string below: 3 here, 0x0303 there.
  port.device_descriptor = DeviceDescriptor(vid, pid, serial.empty() ? 0 : 3);
  port.driver_key = driver_key;
  // String descriptor 0 is the language list; its single entry 0x0409 is the language the serial
  // string is filed under.
  port.descriptors[{0x0300, 0}] = {4, 3, 0x09, 0x04};
  if (!serial.empty()) port.descriptors[{0x0303, 0x0409}] = StringDescriptor(serial);
  return port;
}

FakePort HubPort(const std::string& name) {
  FakePort port;
  port.is_hub = true;
  port.hub_name = name;
  port.device_descriptor = DeviceDescriptor(0x0424, 0x2514, 0);
  return port;
}

std::optional<std::string> FakeUsbTree::RootHubName(int index) {
  auto found = controllers.find(index);
  if (found == controllers.end()) return std::nullopt;
  return found->second;
}

std::optional<std::uint8_t> FakeUsbTree::HubPortCount(const std::string& hub) {
  auto found = hubs.find(hub);
  if (found == hubs.end()) return std::nullopt;
  // A set port_count lets a hub claim more ports than it lists; At then finds nothing for the
  // extra ones.
  return found->second.port_count.value_or(static_cast<std::uint8_t>(found->second.ports.size()));
}

// Ports count from 1, so port 1 is ports[0], while 0 or a number past the list gives null. The
// pointer goes into the hub's vector and holds only while that vector is unchanged.
const FakePort* FakeUsbTree::At(const std::string& hub, std::uint32_t port) const {
  auto found = hubs.find(hub);
  if (found == hubs.end() || port == 0 || port > found->second.ports.size()) return nullptr;
  return &found->second.ports[port - 1];
}

std::optional<platform::usb::PortConnection> FakeUsbTree::Connection(const std::string& hub, std::uint32_t port,
                                                                     bool extended) {
  const FakePort* entry = At(hub, port);
  // Each form of the query has its own failure flag, so a test can fail one and let the other
  // answer.
  if (entry == nullptr || (extended ? entry->extended_fails : entry->plain_fails)) return std::nullopt;
  platform::usb::PortConnection connection;
  connection.connected = entry->connected;
  connection.is_hub = entry->is_hub;
  connection.device_descriptor = entry->device_descriptor;
  return connection;
}

std::optional<platform::usb::PortConnection> FakeUsbTree::ConnectionInformationEx(const std::string& hub,
                                                                                   std::uint32_t port) {
  return Connection(hub, port, true);
}

std::optional<platform::usb::PortConnection> FakeUsbTree::ConnectionInformation(const std::string& hub,
                                                                                 std::uint32_t port) {
  return Connection(hub, port, false);
}

std::optional<std::string> FakeUsbTree::ExternalHubName(const std::string& hub, std::uint32_t port) {
  const FakePort* entry = At(hub, port);
  if (entry == nullptr || !entry->is_hub) return std::nullopt;
  return entry->hub_name;
}

std::optional<std::string> FakeUsbTree::DriverKeyName(const std::string& hub, std::uint32_t port) {
  const FakePort* entry = At(hub, port);
  return entry != nullptr ? entry->driver_key : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> FakeUsbTree::Descriptor(const std::string& hub, std::uint32_t port,
                                                                 std::uint16_t value, std::uint16_t index,
                                                                 std::uint16_t length) {
  // Logged before the lookup, so requests that get no answer are counted too.
  descriptor_requests.emplace_back(hub, port);
  const FakePort* entry = At(hub, port);
  if (entry == nullptr) return std::nullopt;
  auto found = entry->descriptors.find({value, index});
  if (found == entry->descriptors.end()) return std::nullopt;
  std::vector<std::uint8_t> answer = found->second;
  // Cuts the answer to the requested length but never pads it: 6 stored bytes stay 6 for a request
  // of 255.
  answer.resize(std::min<std::size_t>(answer.size(), length));
  return answer;
}

}  // namespace hal::testing
