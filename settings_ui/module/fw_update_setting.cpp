// NotAsking through the user's registry hive.
#include "settings_ui/module/fw_update_setting.h"

#include "platform/registry/registry_key.h"

namespace settings_ui {

namespace {
// Keeps one DWORD per scanner name in the current user's registry. Reading and writing both build
// their key through NotAskingKeyPath, so units whose names differ only in the number after " #"
// share one value.
constexpr const char* kNotAskingValue = "NotAsking";
}

std::string NotAskingKeyPath(std::string_view friendlyName) {
  std::string_view name = friendlyName;
  // The cut also drops the character before the first "#": in "Duo #2" it is at 4, so 3 characters
  // stay. "A#2" has it at 1 and is kept whole.
  const std::size_t hash = name.find('#');
  // "Name #2" keeps "Name"; a name that starts with "#" is kept whole.
  if (hash != std::string_view::npos && hash > 1) name = name.substr(0, hash - 1);
  return "Software\\Kestrelon\\FWUpdater\\" + std::string(name);
}

std::uint32_t ReadNotAsking(std::string_view friendlyName) {
  return platform::read_dword_or(platform::RootKey::CurrentUser, NotAskingKeyPath(friendlyName), kNotAskingValue, 0);
}

bool WriteNotAsking(std::string_view friendlyName, std::uint32_t value) {
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::CurrentUser)
          .create(NotAskingKeyPath(friendlyName), platform::kKeyWrite, key) != platform::kErrorSuccess) {
    return false;
  }
  return key.set_dword(kNotAskingValue, value) == platform::kErrorSuccess;
}

}  // namespace settings_ui
