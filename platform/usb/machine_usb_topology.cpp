// The emulated bus as a USB tree.
#include <algorithm>
#include <cstdio>

#include "platform/machine/machine_db.h"
#include "platform/registry/registry_key.h"
#include "platform/text/case_fold.h"
#include "platform/text/utf.h"
#include "platform/usb/usb_topology.h"

namespace platform::usb {

namespace {

constexpr const char* kRootHub = "USB#ROOT_HUB20#4&2d3e4f5&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
constexpr const char* kImagingClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr std::uint8_t kMinimumPorts = 4;
constexpr std::uint16_t kEnglish = 0x0409;
// The device descriptor announces these string indexes and Descriptor() answers them, so both must
// use the same numbers.
constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint8_t kSerialIndex = 3;

struct BusDevice {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string serial;
  bool attached = false;
  std::string interface_path;
};

// Takes the bus in handle order. Detached devices stay in the list, because a device's position
// decides its port and dropping one would move all later devices.
std::vector<BusDevice> read_bus(const MachineRoot& root) {
  std::vector<BusDevice> devices;
  try {
    MachineDb db(root);
    // Preparing a query on a table that doesn't exist is an error in SQLite, so its presence is
    // asked first. A machine that never had an emulated bus then simply has no devices.
    auto table = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'emulated_usb_devices'");
    if (!table.step()) return devices;
    auto rows = db.prepare(
        "SELECT vendor_id, product_id, serial, attached, interface_path FROM emulated_usb_devices ORDER BY handle");
    while (rows.step()) {
      BusDevice device;
      device.vendor_id = static_cast<std::uint16_t>(rows.column_int(0));
      device.product_id = static_cast<std::uint16_t>(rows.column_int(1));
      device.serial = rows.column_text(2);
      device.attached = rows.column_int(3) != 0;
      device.interface_path = rows.column_text(4);
      devices.push_back(std::move(device));
    }
  } catch (const std::exception&) {
    // No machine database, or one that can't be read: an empty bus.
  }
  return devices;
}

// The imaging-class key whose SymbolicName names the device, as a driver key.
std::optional<std::string> driver_key_of(const std::string& interface_path) {
  RegistryKey classes;
  if (RegistryKey::predefined(RootKey::LocalMachine).open(kImagingClassKey, kKeyRead, classes) != kErrorSuccess) {
    return std::nullopt;
  }
  std::string name;
  for (std::uint32_t index = 0; classes.enum_key(index, name) == kErrorSuccess; ++index) {
    RegistryKey device;
    std::string symbolic;
    // A subkey that can't be opened or has no SymbolicName is passed over and does not end the
    // search.
    if (classes.open(name, kKeyQueryValue, device) != kErrorSuccess) continue;
    if (device.get_string("SymbolicName", symbolic) != kErrorSuccess) continue;
    // The registry may hold the path in another letter case than the bus table. The first match
    // wins, and its subkey name, such as 0003, ends the driver key.
    if (iequals(symbolic, interface_path)) return "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\" + name;
  }
  return std::nullopt;
}

// Builds the 18-byte USB device descriptor. The ids go low byte first, so vendor 0xE7A2 becomes A2
// E7. A device without a serial announces string index 0, which means it has no such string.
std::vector<std::uint8_t> device_descriptor(const BusDevice& device) {
  return {18,   1,    0x00, 0x02, 0xFF, 0xFF, 0xFF, 64,
          static_cast<std::uint8_t>(device.vendor_id & 0xFF), static_cast<std::uint8_t>(device.vendor_id >> 8),
          static_cast<std::uint8_t>(device.product_id & 0xFF), static_cast<std::uint8_t>(device.product_id >> 8),
          0x00, 0x01, kManufacturerIndex, kProductIndex,
          static_cast<std::uint8_t>(device.serial.empty() ? 0 : kSerialIndex), 1};
}

std::vector<std::uint8_t> string_descriptor(std::string_view text) {
  std::u16string units = utf8_to_utf16(text).value_or(u"");
  // The length field is one byte: 126 units make 2 + 252 = 254, while 127 would make 256 and wrap
  // to 0. Text that isn't valid UTF-8 becomes an empty string, leaving just the two header bytes.
  units.resize(std::min<std::size_t>(units.size(), 126));
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * units.size()), 3};
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// Answers hub queries from a list of devices fixed at construction, with port n showing entry n -
// 1. Only the driver key is looked up afresh, in the registry, on each call.
class MachineUsbTopology final : public UsbTopology {
 public:
  explicit MachineUsbTopology(std::vector<BusDevice> devices) : devices_(std::move(devices)) {}

  std::optional<std::string> RootHubName(int index) override {
    if (index != 0) return std::nullopt;
    return kRootHub;
  }
  std::optional<std::uint8_t> HubPortCount(const std::string& hub) override {
    if (hub != kRootHub) return std::nullopt;
    // No devices still give 4 ports and six give 6; the upper bound keeps the count within its one
    // byte.
    return static_cast<std::uint8_t>(std::clamp<std::size_t>(devices_.size(), kMinimumPorts, 255));
  }
  std::optional<PortConnection> ConnectionInformationEx(const std::string& hub, std::uint32_t port) override {
    // The hub is compared first, so HubPortCount() surely has a value when it is dereferenced.
    if (hub != kRootHub || port == 0 || port > *HubPortCount(hub)) return std::nullopt;
    PortConnection connection;
    // An empty or detached port is still a valid answer with `connected` false; nullopt is kept
    // for a wrong hub or port number.
    if (const BusDevice* device = at(port)) {
      connection.connected = true;
      connection.device_descriptor = device_descriptor(*device);
    }
    return connection;
  }
  std::optional<PortConnection> ConnectionInformation(const std::string& hub, std::uint32_t port) override {
    return ConnectionInformationEx(hub, port);
  }
  // The emulated bus has no hubs below the root.
  std::optional<std::string> ExternalHubName(const std::string&, std::uint32_t) override { return std::nullopt; }
  std::optional<std::string> DriverKeyName(const std::string& hub, std::uint32_t port) override {
    const BusDevice* device = hub == kRootHub ? at(port) : nullptr;
    if (device == nullptr) return std::nullopt;
    return driver_key_of(device->interface_path);
  }
  std::optional<std::vector<std::uint8_t>> Descriptor(const std::string& hub, std::uint32_t port, std::uint16_t value,
                                                      std::uint16_t index, std::uint16_t length) override {
    const BusDevice* device = hub == kRootHub ? at(port) : nullptr;
    // The high byte of `value` is the descriptor type and the low byte its index: 0x0303 asks for
    // string 3. Other types get no answer.
    if (device == nullptr || (value >> 8) != 3) return std::nullopt;
    std::vector<std::uint8_t> answer;
    const std::uint8_t string_index = static_cast<std::uint8_t>(value & 0xFF);
    // String 0 lists the supported languages, so it is answered before `index` is compared with a
    // language.
    if (string_index == 0) {
      answer = {4, 3, kEnglish & 0xFF, kEnglish >> 8};
    } else if (index != kEnglish) {
      return std::nullopt;
    } else if (string_index == kManufacturerIndex) {
      answer = string_descriptor("Kestrelon");
    } else if (string_index == kProductIndex) {
      answer = string_descriptor("DUNE9X");
    } else if (string_index == kSerialIndex && !device->serial.empty()) {
      answer = string_descriptor(device->serial);
    } else {
      return std::nullopt;
    }
    // Only the data is cut: the first byte still gives the full size, so a caller can ask again
    // with enough room.
    if (answer.size() > length) answer.resize(length);
    return answer;
  }

 private:
  const BusDevice* at(std::uint32_t port) const {
    // Port 0 must be ruled out before the subtraction, which would wrap around for an unsigned
    // number.
    if (port == 0 || port > devices_.size() || !devices_[port - 1].attached) return nullptr;
    return &devices_[port - 1];
  }

  std::vector<BusDevice> devices_;
};

}  // namespace

// The database is read once, here. Later changes to the bus show only in a topology opened after
// them.
std::unique_ptr<UsbTopology> open_machine_usb_topology(const MachineRoot& root) {
  return std::make_unique<MachineUsbTopology>(read_bus(root));
}

}  // namespace platform::usb
