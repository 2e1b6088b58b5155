// The nodes a scanner on the machine's USB bus brings with it: its USB
// device (the mass-storage device; its imaging node is the root node the
// device monitor makes), the disk the scanner shows as mass storage, with a
// disk interface, and the volume on that disk, whose id embeds the disk's.
// They follow the bus device: present while it is attached, kept but absent
// after a detach, and put back when removed while it is attached. A scanner
// whose USB id carries no serial number gets generated ids ("7&EMU&0&2&0")
// for its disk as well.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"

namespace platform {

inline constexpr std::string_view kDiskInterfaceClass = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr std::string_view kDiskDriveClass = "{4d36e967-e325-11ce-bfc1-08002be10318}";
inline constexpr std::string_view kVolumeClass = "{71a27cdd-812a-11d0-bec7-08002be2092f}";

struct ScannerNodeIds {
  std::string usb;             // "USB\VID_E7A2&PID_04DD\SER1"
  std::string disk;            // "USBSTOR\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00\SER1&0"
  std::string disk_interface;  // the disk's interface path
  std::string volume;          // "STORAGE\VOLUME\_??_USBSTOR#DISK&...#SER1&0#{disk interface class}"
};

// The ids of the scanner behind a bus device's interface path; disk and
// volume stay empty for a USB device that is no known scanner, all stay
// empty for a path of another shape.
ScannerNodeIds scanner_node_ids(std::string_view usb_interface_path);

// Adds the missing nodes of every device attached to the machine's bus;
// nodes there already keep their state. Whoever changes the bus calls it
// before signal_device_change().
Win32Error add_bus_device_nodes(const MachineRoot& root);

}  // namespace platform
