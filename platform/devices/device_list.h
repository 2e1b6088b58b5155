// Device lists as the setup functions give them: every installed node of an
// interface class or of a setup class, present or not, with its instance id,
// hardware ids, driver key and status. Adds to the device tree's nodes a
// second table of what the setup side knows of each node (setup class,
// hardware ids, whether a node off the USB bus is present, enabled), and a
// helper that seeds nodes the way a device installation leaves them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"

namespace platform {

// Listing flags (DIGCF_*).
inline constexpr std::uint32_t kDigcfPresent = 0x02;
inline constexpr std::uint32_t kDigcfAllClasses = 0x04;  // every node; the class is not looked at
inline constexpr std::uint32_t kDigcfDeviceInterface = 0x10;

struct DeviceNode {
  std::string instance_id;
  std::string interface_path;  // the node's device interface
  std::string setup_class;     // lower case, in braces
  std::vector<std::string> hardware_ids;  // most specific first
  std::string driver_key;      // relative to kClassKeyRoot; empty without a driver
  std::string description;     // SPDRP_DEVICEDESC; empty when none was given
  bool present = false;
  bool started = false;  // DN_STARTED: present and enabled
};

// Nodes of `class_guid` in node order: with kDigcfDeviceInterface those
// exposing that interface class, otherwise those of that setup class; with
// kDigcfPresent only present nodes that are enabled; with kDigcfAllClasses
// nodes of every class (with kDigcfDeviceInterface, those with an interface). A USB node is present
// while the machine's bus has its device attached; another node (a root
// node such as "ROOT\IMAGE\0000") while its seeding says so.
Win32Error list_device_nodes(const MachineRoot& root, std::string_view class_guid, std::uint32_t flags,
                             std::vector<DeviceNode>& out);

// A node as a device installation leaves it.
struct SeededNode {
  std::string interface_path;  // "\\?\<enumerator>#<device>#<instance>#{class}"
  std::string driver_key;      // "{class}\NNNN"
  std::vector<std::string> hardware_ids;
  std::string setup_class;  // empty: the interface class
  bool present = true;      // for nodes off the USB bus
  bool enabled = true;
  std::string description;
  // For a node that a USB device carries (the scanner's disk and volume):
  // that device's interface path. The node is present while it is attached.
  std::string bus_path;
};

// Records the node (replacing one of the same instance id).
Win32Error seed_device_node(const MachineRoot& root, const SeededNode& node);

}  // namespace platform
