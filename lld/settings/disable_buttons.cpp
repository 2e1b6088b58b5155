// The DisableButtons setting.
#include "lld/settings/disable_buttons.h"

#include "platform/registry/registry_key.h"

namespace lld {

// Reads one registry value for a model and reduces it to two flag bits; a failed open or query
// gives the same 0 as a value with neither bit set.
std::uint32_t GetDisableButtonsFlags(const std::string& modelCode) {
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open("Software\\Kestrelon\\" + modelCode, platform::kKeyRead | platform::kKeyWow64_32Key, key) !=
      platform::kErrorSuccess) {
    return 0;
  }
  platform::RegistryValue value;
  if (key.query_value("DisableButtons", value) != platform::kErrorSuccess) return 0;
  std::uint32_t flags = 0;
  // A shorter value is accepted and its missing high bytes count as zero: the bytes 00 40 give
  // 0x4000.
  for (std::size_t i = 0; i < value.data.size() && i < 4; ++i) flags |= static_cast<std::uint32_t>(value.data[i]) << (8 * i);
  return flags & 0xC000;
}

}  // namespace lld
