// Device values and the device-on event of the emulated scanner.
#include "tools/main_job/scanner_device.h"

#include <stdexcept>

#include "lld/util/device_class_key.h"
#include "lld/util/device_on_event.h"
#include "platform/devices/device_tree.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_key.h"

namespace mainjob {

std::string ScannerDevicePath(const std::string& serial) {
  // A USB device with a serial number has it as its instance id.
  return "\\\\?\\usb#vid_e7a2&pid_04dd#" + serial + "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

ScannerDevice RegisterScannerDevice(const std::string& serial) {
  ScannerDevice device;
  device.path = ScannerDevicePath(serial);
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
              .create(std::string(lld::kImageClassKey) + "\\0000", platform::kKeyAllAccess, key) !=
          platform::kErrorSuccess ||
      key.set_string("SymbolicName", device.path) != platform::kErrorSuccess ||
      key.set_string("SerialNumber", serial) != platform::kErrorSuccess ||
      key.set_string("FriendlyName", "Kestrelon Duneskipper 9X") != platform::kErrorSuccess) {
    throw std::runtime_error("cannot write the scanner's device values");
  }
  // The device's installation, as the system would have done it: the HAL
  // finds the scanner present through its node.
  if (platform::install_device_node(platform::MachineRoot::current(), device.path,
                                    std::string(platform::kImagingClassGuid) + "\\0000") != platform::kErrorSuccess) {
    throw std::runtime_error("cannot record the scanner in the device tree");
  }
  platform::Created<platform::Event> event =
      platform::Event::create(platform::EventReset::kManual, true, lld::DeviceOnEventName(device.path));
  if (!event.ok()) throw std::runtime_error("cannot create the scanner's device-on event");
  device.on = std::move(event.object);
  device.on.set();  // it may have existed, reset
  return device;
}

}  // namespace mainjob
