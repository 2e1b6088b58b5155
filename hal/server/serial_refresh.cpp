// SerialNumber on arrival.
#include "hal/server/serial_refresh.h"

#include <string>

#include "hal/server/device_values.h"
#include "hal/usb_serial/serial_on_arrival.h"
#include "platform/machine/machine_root.h"

namespace hal {

// Brings the SerialNumber device value in line with the serial found over the USB tree. This
// overload opens the current machine root's topology, keeps it for the call and passes it on; the
// other works on a topology its caller owns.
void RefreshSerialNumber(std::string_view device_key_path, std::string_view symbolic_name) {
  std::unique_ptr<platform::usb::UsbTopology> topology =
      platform::usb::open_machine_usb_topology(platform::MachineRoot::current());
  RefreshSerialNumber(*topology, device_key_path, symbolic_name);
}

void RefreshSerialNumber(platform::usb::UsbTopology& topology, std::string_view device_key_path,
                         std::string_view symbolic_name) {
  // A failed read leaves this empty, and the refresh goes on.
  std::string stored;
  ReadDeviceKeyValue(device_key_path, "SerialNumber", &stored);
  if (std::optional<std::string> serial = SerialNumberOnArrival(topology, symbolic_name, device_key_path, stored)) {
    WriteDeviceKeyValue(device_key_path, "SerialNumber", *serial);
  }
}

}  // namespace hal
