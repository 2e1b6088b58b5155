// The DisableButtons mask.
#include "hal/buttons/disable_buttons.h"

#include <string>

#include "platform/registry/registry_key.h"

namespace hal {

// Reads the mask from the registry and clears from one poll's findings what it covers. A key or
// value that can't be read gives 0, which masks nothing.
std::uint32_t GetDisableButtons(std::string_view short_name) {
  platform::RegistryKey key;
  const std::string path = "Software\\Kestrelon\\" + std::string(short_name);
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(path, platform::kKeyQueryValue | platform::kKeyWow64_32Key, key) != platform::kErrorSuccess) {
    return 0;
  }
  std::uint32_t mask = 0;
  if (key.get_dword("DisableButtons", mask) != platform::kErrorSuccess) return 0;
  return mask;
}

PollSeen ApplyDisableButtons(std::uint32_t mask, PollSeen seen) {
  if (mask == 0) return seen;
  if ((mask & kIgnorePresses) != 0) {
    seen.pressed = false;
    seen.longPress = false;
  }
  if ((mask & kIgnoreInsertion) != 0) seen.inserted = false;
  // Tested after the plain bits: 0x1 has already cleared longPress, so mask 0x40001 leaves an
  // insertion in place.
  if (seen.longPress) {
    // longPress itself stays set, so under 0x10000 an insertion in the same cycle can still set
    // Configure.
    if ((mask & kIgnoreLongPressPress) != 0) seen.pressed = false;
    if ((mask & kIgnoreInsertionOnLongPress) != 0) seen.inserted = false;
  }
  return seen;
}

}  // namespace hal
