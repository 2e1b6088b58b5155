// The device-on event's name.
#include "hal/server/device_on_event.h"

namespace hal {

std::optional<std::string> DeviceOnEventName(std::string_view symbolic_name) {
  std::string upper(symbolic_name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::size_t start = upper.find("VID_");
  if (start == std::string::npos) return std::nullopt;
  // Searching from `start` skips an earlier suffix. For example, "usb#vid_1234&pid_5678#a1"
  // followed by the suffix gives "Global\MRV_VID_1234_PID_5678#A1_ON"; the '#' that opens the
  // suffix is cut off with it.
  const std::size_t end = upper.find(kImagingInterfaceSuffix, start);
  if (end == std::string::npos) return std::nullopt;
  std::string part = upper.substr(start, end - start);
  for (char& c : part) {
    if (c == '&') c = '_';
  }
  return "Global\\MRV_" + part + "_ON";
}

}  // namespace hal
