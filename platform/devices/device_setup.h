// The device tree's write side: what the class installer and the setup
// functions do to device nodes. Each call is one change of the machine's
// tree, visible at once to every process; a change that affects present
// interfaces tells the device watchers (device_notifications.h).
//
//   SetupDiCallClassInstaller(DIF_PROPERTYCHANGE)   change_device_state
//   SetupDiCallClassInstaller(DIF_REMOVE)           remove_device
//   SetupDiCreateDeviceInfo(DICD_GENERATE_ID),
//     SPDRP_HARDWAREID, DIF_REGISTERDEVICE          create_root_device
//   SetupDiSetDeviceRegistryProperty(HARDWAREID)    set_hardware_ids
//   a driver installed on a node (the driver
//     update, a driver package binding its ids)     bind_driver
//   CM_Locate_DevNode(root), CM_Reenumerate_DevNode reenumerate_devices
//
// Nodes are named by instance id, compared without case. Listings are in
// device_list.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_error.h"
#include "platform/devices/device_list.h"
#include "platform/machine/machine_root.h"

namespace platform {

// Setup's own error numbers, as its calls leave them in the last error.
inline constexpr Win32Error kErrorNoSuchDevinst = 0xE000020B;
inline constexpr Win32Error kErrorNotDisableable = 0xE0000231;
inline constexpr Win32Error kErrorInfInUseByDevices = 0xE000023D;

// DIF_PROPERTYCHANGE with DICS_ENABLE or DICS_DISABLE, global scope: the
// node's enabled state, absent nodes included. A node set to refuse (below)
// answers by its refusal and keeps its state. `restart_needed`, when given,
// tells whether the change waits for a restart (DI_NEEDRESTART).
// ERROR_NO_SUCH_DEVINST for an unknown node.
Win32Error change_device_state(const MachineRoot& root, std::string_view instance_id, bool enable,
                               bool* restart_needed = nullptr);

// How a node refuses a state change.
enum class StateChangeRefusal {
  RestartNeeded,  // the call succeeds, the state stays until a restart
  Veto,           // the call fails with ERROR_NOT_DISABLEABLE
};
// The node's next `times` state changes are refused; 0 ends a refusal.
Win32Error refuse_state_changes(const MachineRoot& root, std::string_view instance_id, StateChangeRefusal how,
                                std::uint32_t times);

// DIF_REMOVE, global scope: the node, its interface, its setup details and
// its driver key go. ERROR_NO_SUCH_DEVINST for an unknown node. A scanner
// node whose device is still attached comes back at the next re-enumeration.
Win32Error remove_device(const MachineRoot& root, std::string_view instance_id);

// A node's own rows, without its driver: what putting a removed node back
// needs. `present` is the node's own presence (a node the bus carries
// follows the bus whatever it says); `bus_path` empty for none.
struct NodeRecord {
  std::string instance_id;
  std::string setup_class;
  std::vector<std::string> hardware_ids;
  bool present = false;
  bool enabled = true;
  std::string bus_path;
};
// ERROR_NO_SUCH_DEVINST for an unknown node.
Win32Error read_node_record(const MachineRoot& root, std::string_view instance_id, NodeRecord& out);
// The node back as `record` says, without a driver; ERROR_ALREADY_EXISTS
// while a node of its instance id is there (the bus may have put it back).
Win32Error restore_node(const MachineRoot& root, const NodeRecord& record);

// A new root-enumerated node "ROOT\<CLASS NAME>\000n" (the lowest free n)
// of setup class `setup_class`, registered with its hardware ids (most
// specific first), present and enabled, without driver or interface yet.
Win32Error create_root_device(const MachineRoot& root, std::string_view class_name, std::string_view setup_class,
                              const std::vector<std::string>& hardware_ids, std::string& instance_id);

// Replaces the node's hardware ids. Ids must be non-empty, without line breaks.
Win32Error set_hardware_ids(const MachineRoot& root, std::string_view instance_id,
                            const std::vector<std::string>& hardware_ids);

// A driver installed on a node: the node takes the driver's setup class,
// keeps its driver key if it has one,
// else gets the next free "{setup class}\NNNN" (created, empty); it exposes an
// interface of `interface_class` ("\\?\<enumerator>#<device>#<instance>#{class}")
// and carries the driver's device description. The caller fills the key.
struct DriverBinding {
  std::string interface_class;  // empty: the setup class
  std::string description;
  std::string setup_class;      // the driver's class; empty: the node's own
};
Win32Error bind_driver(const MachineRoot& root, std::string_view instance_id, const DriverBinding& driver,
                       std::string& driver_key);

// Nodes of every class, present or not, whose hardware ids hold
// `hardware_id` (compared without case), in node order.
Win32Error find_devices_by_hardware_id(const MachineRoot& root, std::string_view hardware_id,
                                       std::vector<DeviceNode>& out);

// The root of the device tree, as CM_Locate_DevNode names it.
inline constexpr std::string_view kRootDeviceId = "HTREE\\ROOT\\0";

// CM_Reenumerate_DevNode of the root: the call is counted, the scanner nodes
// of attached USB devices are put back if they were removed, and the device
// watchers look again.
Win32Error reenumerate_devices(const MachineRoot& root);
// How often the tree was re-enumerated.
std::uint32_t reenumeration_count(const MachineRoot& root);

// The interface path a node of this instance id exposes for `interface_class`.
std::string interface_path_for(std::string_view instance_id, std::string_view interface_class);

}  // namespace platform
