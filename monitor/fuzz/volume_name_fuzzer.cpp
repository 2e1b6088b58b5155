// Disk instance ids and interface paths from the device tree, named: any
// text gives a name of the imaging shape or none, and a generated id none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "monitor/device_lookups.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string id(reinterpret_cast<const char*>(data), size);
  bool no_serial = false;
  const std::string name = monitor::ImagingDeviceSymbolicNameFromVolumeInstanceId(id, no_serial);
  if (no_serial && !name.empty()) std::abort();
  if (!name.empty() && (!name.starts_with("\\\\?\\usb#vid_e7a2&pid_04DD#") ||
                        !name.ends_with("#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"))) {
    std::abort();
  }
  return 0;
}
