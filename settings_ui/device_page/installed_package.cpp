/*
 * Looks up DisplayVersion in the package's Uninstall key under HKEY_LOCAL_MACHINE and gives
 * nullopt at the first step that fails.
 */
#include "settings_ui/device_page/installed_package.h"

#include "common/product/product_identity.h"
#include "platform/registry/registry_key.h"

namespace settings_ui {

std::optional<std::string> InstalledPackageVersion() {
  platform::RegistryKey key;
  // The key is sought in the 32-bit registry view, even from a 64-bit process.
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(product::UninstallKeyOf(product::kProductCode),
                platform::kKeyQueryValue | platform::kKeyWow64_32Key, key) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  std::string version;
  platform::RegType type = platform::kRegNone;
  // A value of another type, such as REG_EXPAND_SZ, counts as no version, and so does an empty
  // string.
  if (key.get_string("DisplayVersion", version, &type) != platform::kErrorSuccess || type != platform::kRegSz ||
      version.empty()) {
    return std::nullopt;
  }
  return version;
}

}  // namespace settings_ui
