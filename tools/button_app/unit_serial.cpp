// SerialOfUnit (see unit_serial.h).
#include "tools/button_app/unit_serial.h"

#include "client/symbolic_name.h"
#include "lld/util/device_class_key.h"
#include "platform/registry/registry_key.h"
#include "platform/text/case_fold.h"

namespace buttonapp {

// Walks the subkeys of the imaging class key in enumeration order and takes the first whose
// FriendlyName equals the given name, ignoring case. The result is nullopt when the class key
// cannot be opened as well as when no subkey matches.
std::optional<std::string> SerialOfUnit(std::string_view friendly_name) {
  platform::RegistryKey classes;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(lld::kImageClassKey, platform::kKeyRead, classes) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  std::string name;
  for (std::uint32_t i = 0; classes.enum_key(i, name) == platform::kErrorSuccess; ++i) {
    platform::RegistryKey device;
    // One subkey that cannot be opened is passed over, so it does not hide the units after it.
    if (classes.open(name, platform::kKeyRead, device) != platform::kErrorSuccess) continue;
    // Both strings start empty for each subkey, so nothing read from the previous one can take
    // part in the match.
    std::string friendly;
    std::string symbolic;
    device.get_string("FriendlyName", friendly);
    device.get_string("SymbolicName", symbolic);
    if (!platform::iequals(friendly, friendly_name)) continue;
    return mainjob::SerialOfSymbolicName(symbolic);
  }
  return std::nullopt;
}

}  // namespace buttonapp
