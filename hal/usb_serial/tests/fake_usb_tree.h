// A USB tree from a table, for the serial-number walk: controllers name
// their root hubs, hubs hold ports, ports hold a device (with its driver key
// and the descriptors it answers) or an external hub.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/usb/usb_topology.h"

namespace hal::testing {

inline constexpr std::uint16_t kVid = 0xE7A2;
inline constexpr std::uint16_t kPid = 0x04DD;
inline constexpr const char* kDriverKey = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003";

struct FakePort {
  bool connected = true;
  bool is_hub = false;
  std::string hub_name;  // the external hub on this port
  std::vector<std::uint8_t> device_descriptor;
  std::optional<std::string> driver_key;
  // Answers by (wValue, wIndex).
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<std::uint8_t>> descriptors;
  bool extended_fails = false;
  bool plain_fails = false;
};

struct FakeHub {
  std::vector<FakePort> ports;
  std::optional<std::uint8_t> port_count;  // default: the ports listed
};

std::vector<std::uint8_t> DeviceDescriptor(std::uint16_t vid, std::uint16_t pid, std::uint8_t serial_index);
std::vector<std::uint8_t> StringDescriptor(const std::u16string& text);
// A scanner answering English strings, serial string at index 3 (none when empty).
FakePort ScannerPort(const std::string& driver_key, const std::u16string& serial, std::uint16_t vid = kVid,
                     std::uint16_t pid = kPid);
FakePort HubPort(const std::string& name);

class FakeUsbTree final : public platform::usb::UsbTopology {
 public:
  std::map<int, std::string> controllers;
  std::map<std::string, FakeHub> hubs;
  // (hub, port) of every descriptor request.
  std::vector<std::pair<std::string, std::uint32_t>> descriptor_requests;

  std::optional<std::string> RootHubName(int index) override;
  std::optional<std::uint8_t> HubPortCount(const std::string& hub) override;
  std::optional<platform::usb::PortConnection> ConnectionInformationEx(const std::string& hub,
                                                                        std::uint32_t port) override;
  std::optional<platform::usb::PortConnection> ConnectionInformation(const std::string& hub,
                                                                      std::uint32_t port) override;
  std::optional<std::string> ExternalHubName(const std::string& hub, std::uint32_t port) override;
  std::optional<std::string> DriverKeyName(const std::string& hub, std::uint32_t port) override;
  std::optional<std::vector<std::uint8_t>> Descriptor(const std::string& hub, std::uint32_t port, std::uint16_t value,
                                                      std::uint16_t index, std::uint16_t length) override;

 private:
  const FakePort* At(const std::string& hub, std::uint32_t port) const;
  std::optional<platform::usb::PortConnection> Connection(const std::string& hub, std::uint32_t port, bool extended);
};

}  // namespace hal::testing
