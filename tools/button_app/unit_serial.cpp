// SerialOfUnit (see unit_serial.h).
#include "tools/button_app/unit_serial.h"

#include "lld/util/device_class_key.h"
#include "platform/registry/registry_key.h"
#include "platform/text/case_fold.h"

namespace buttonapp {

std::optional<std::string> SerialOfUnit(std::string_view friendly_name) {
  platform::RegistryKey classes;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(lld::kImageClassKey, platform::kKeyRead, classes) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  std::string name;
  for (std::uint32_t i = 0; classes.enum_key(i, name) == platform::kErrorSuccess; ++i) {
    platform::RegistryKey device;
    if (classes.open(name, platform::kKeyRead, device) != platform::kErrorSuccess) continue;
    std::string friendly;
    std::string symbolic;
    device.get_string("FriendlyName", friendly);
    device.get_string("SymbolicName", symbolic);
    if (!platform::iequals(friendly, friendly_name)) continue;
    // "\\?\usb#vid_XXXX&pid_XXXX#<serial>#{class}"
    const std::size_t first = symbolic.find('#');
    const std::size_t second = first == std::string::npos ? first : symbolic.find('#', first + 1);
    const std::size_t third = second == std::string::npos ? second : symbolic.find('#', second + 1);
    if (third == std::string::npos || third == second + 1) return std::nullopt;
    return symbolic.substr(second + 1, third - second - 1);
  }
  return std::nullopt;
}

}  // namespace buttonapp
