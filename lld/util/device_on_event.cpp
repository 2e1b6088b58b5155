// Names and tests the HAL's device-on event.
#include "lld/util/device_on_event.h"

#include "common/util/text.h"
#include "platform/sync/kernel_objects.h"

namespace lld {

// Cuts the event's name out of an upper-cased copy of the path, so a GUID part in lower case is
// found too; without that part the name takes everything from "VID_" on.
std::string DeviceOnEventName(std::string_view devicePath) {
  std::string upper;
  common::ToUpperString(upper, std::string(devicePath));
  std::size_t start = upper.find("VID_");
  if (start == std::string::npos) return {};
  std::size_t end = upper.find("#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", start);
  std::string part = upper.substr(start, end == std::string::npos ? std::string::npos : end - start);
  common::ReplaceChar(part, '&', '_');
  return "Global\\MRV_" + part + "_ON";
}

bool IsDeviceOnEventSet(std::string_view devicePath) {
  std::string name = DeviceOnEventName(devicePath);
  if (name.empty()) return false;
  platform::Created<platform::Event> event = platform::Event::open(name);
  // A zero wait only polls, so the caller doesn't block on an unset event.
  return event.ok() && event.object.wait(0) == platform::kWaitObject0;
}

}  // namespace lld
