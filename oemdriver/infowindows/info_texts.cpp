// Building the information windows' texts.
#include "oemdriver/infowindows/info_texts.h"

#include <cstdio>

#include "oemdriver/devices/supported_devices.h"

namespace oem {

// Formats the windows' texts from the caller's values and the device table; snprintf cuts an
// attach text beyond 127 characters.
std::string AttachInfoText(int attach_count, const char* build_date, const char* build_time) {
  char text[128];
  std::snprintf(text, sizeof text, "Attached process:%d\nCompileDate:%s %s", attach_count, build_date, build_time);
  return text;
}

std::vector<std::string> SupportedDeviceLines() {
  std::vector<std::string> lines;
  int row = 0;
  for (const DeviceIdentity& identity : SupportedDeviceTable()) {
    lines.push_back(std::to_string(++row) + ": " + DescribeIdentity(identity) + "(" + identity.name + ")");
  }
  // After the loop row equals the number of devices, so an empty table gives just " Total Item =
  // 0".
  lines.push_back(" Total Item = " + std::to_string(row));
  return lines;
}

}  // namespace oem
