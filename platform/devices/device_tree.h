// The machine's device tree, read side: installed device nodes (instance id,
// device-interface path, driver key) and which of them are present. A node
// is present while the machine's USB bus has its device attached. Interface
// paths keep the system's shape ("\\?\usb#vid_xxxx&pid_xxxx#<instance>#{class}")
// and are compared without case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"

namespace platform {

inline constexpr std::string_view kImagingClassGuid = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
// Where class driver keys live under HKLM.
inline constexpr std::string_view kClassKeyRoot = "SYSTEM\\CurrentControlSet\\Control\\Class\\";

struct DeviceInterface {
  std::string symbolic_name;  // the interface path
  std::string instance_id;    // "USB\VID_E7A2&PID_04DD\<instance>"
  std::string driver_key;     // "{class}\0003", relative to kClassKeyRoot
  std::uint32_t plug_generation = 0;  // changes at every new plug of the device
};

// The registry path (under HKLM) of the node's driver key.
std::string driver_key_path(const DeviceInterface& device);

// The class GUID at the end of an interface path, lower case; empty when
// the path does not end in one.
std::string interface_class(std::string_view symbolic_name);

// The instance id the system gives the USB device behind an interface path;
// empty for a path of another shape.
std::string instance_id_of(std::string_view symbolic_name);

// Present interfaces of `class_guid`, in node order. A machine without a
// device tree or bus has none.
Win32Error present_device_interfaces(const MachineRoot& root, std::string_view class_guid,
                                     std::vector<DeviceInterface>& out);

// The device's installation (done outside the driver package): records the
// node of `symbolic_name` with its driver key under the class. A node of the
// same instance id is replaced.
Win32Error install_device_node(const MachineRoot& root, std::string_view symbolic_name, std::string_view driver_key);
Win32Error remove_device_node(const MachineRoot& root, std::string_view instance_id);

}  // namespace platform
