// The machine's USB tree as the host-controller and hub I/O controls show it:
// host controllers "\\.\HCD0".."\\.\HCD9", each with a root hub; hubs with
// numbered ports; per port the connection (the device descriptor, whether it
// is a hub), an external hub's name, the device's driver key name, and the
// descriptors the device answers. Every answer may be missing, as an I/O
// control may fail; descriptors come back as the device sent them, unchecked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/machine_root.h"

namespace platform::usb {

// What a hub reports for one of its ports.
struct PortConnection {
  bool connected = false;
  bool is_hub = false;
  bool low_speed = false;
  std::vector<std::uint8_t> device_descriptor;
};

class UsbTopology {
 public:
  virtual ~UsbTopology() = default;

  // The root hub of host controller `index`; nullopt when there is none.
  virtual std::optional<std::string> RootHubName(int index) = 0;
  // The hub's bNumberOfPorts; nullopt when the hub can't be opened.
  virtual std::optional<std::uint8_t> HubPortCount(const std::string& hub) = 0;
  // The extended connection information of a port (ports count from 1).
  virtual std::optional<PortConnection> ConnectionInformationEx(const std::string& hub, std::uint32_t port) = 0;
  // The older form, for hubs whose driver lacks the extended one.
  virtual std::optional<PortConnection> ConnectionInformation(const std::string& hub, std::uint32_t port) = 0;
  // The name of the external hub on a port.
  virtual std::optional<std::string> ExternalHubName(const std::string& hub, std::uint32_t port) = 0;
  // The driver key name of the device on a port ("{class guid}\0003").
  virtual std::optional<std::string> DriverKeyName(const std::string& hub, std::uint32_t port) = 0;
  // The device's answer to GET_DESCRIPTOR(wValue, wIndex), at most `length` bytes.
  virtual std::optional<std::vector<std::uint8_t>> Descriptor(const std::string& hub, std::uint32_t port,
                                                              std::uint16_t value, std::uint16_t index,
                                                              std::uint16_t length) = 0;
};

// The machine's tree as it is now: the emulated bus of `root` behind one host
// controller's root hub, a device per port in slot order, detached devices as
// empty ports. A device's driver key is the imaging-class key whose
// SymbolicName is the device's interface path.
std::unique_ptr<UsbTopology> open_machine_usb_topology(const MachineRoot& root);

}  // namespace platform::usb
