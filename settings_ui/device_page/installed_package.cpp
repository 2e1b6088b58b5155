#include "settings_ui/device_page/installed_package.h"

#include "platform/registry/registry_key.h"
#include "tools/package_maker/package_database.h"

namespace settings_ui {

std::optional<std::string> InstalledPackageVersion() {
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(std::string(kUninstallKey) + "\\" + package_maker::kProductCode,
                platform::kKeyQueryValue | platform::kKeyWow64_32Key, key) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  std::string version;
  platform::RegType type = platform::kRegNone;
  if (key.get_string("DisplayVersion", version, &type) != platform::kErrorSuccess || type != platform::kRegSz ||
      version.empty()) {
    return std::nullopt;
  }
  return version;
}

}  // namespace settings_ui
