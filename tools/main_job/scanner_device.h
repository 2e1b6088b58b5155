// The attached emulated scanner as the driver package finds it: its imaging
// device path, its device values in the registry and the "device on" event
// that the scanner's HAL keeps set while it is attached (the main job stands
// in for the HAL here).
#pragma once

#include <string>

#include "platform/sync/kernel_objects.h"

namespace mainjob {

struct ScannerDevice {
  std::string path;         // the imaging interface's symbolic name
  platform::Event on;       // set for as long as this object lives
};

// The imaging interface's symbolic name of the scanner of this USB serial.
std::string ScannerDevicePath(const std::string& serial);

// Registers the scanner of this USB serial; throws with the reason when the
// machine refuses.
ScannerDevice RegisterScannerDevice(const std::string& serial);

}  // namespace mainjob
