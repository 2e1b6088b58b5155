// DRVCFG and the model's machine key, in the views the package reads them in.
#include "install/custom_actions/driver/drvcfg_value.h"

#include <string>

#include "install/sysutil/os_version_tests.h"
#include "platform/registry/registry_key.h"

namespace driver_actions {

namespace {

// Opens HKLM Software once per registry view and creates, fills or deletes the model's key below
// it. WriteDrvcfg stores the value through the 32-bit view and makes only the bare key in the
// 64-bit one, while DeleteModelKey walks both views. A failed open in the helper is not reported
// by itself, so it shows up at the caller's next check or call.
platform::RegistryKey Open(platform::RegSam view) {
  platform::RegistryKey software;
  platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
      .open("Software", platform::kKeyAllAccess | view, software);
  return software;
}

}  // namespace

void WriteDrvcfg(std::string_view model, std::uint32_t value) {
  const std::string path = "Kestrelon\\" + std::string(model);
  platform::RegistryKey key;
  const platform::RegistryKey software32 = Open(platform::kKeyWow64_32Key);
  if (software32.is_open() && software32.create(path, platform::kKeyWrite, key) == platform::kErrorSuccess) {
    key.set_dword("DRVCFG", value);
  }
  if (!sysutil::Is64BitWindows()) return;
  const platform::RegistryKey software64 = Open(platform::kKeyWow64_64Key);
  platform::RegistryKey key64;
  if (software64.is_open()) software64.create(path, platform::kKeyWrite | platform::kKeyWow64_64Key, key64);
}

void DeleteModelKey(std::string_view model) {
  for (const platform::RegSam view : {platform::kKeyWow64_32Key, platform::kKeyWow64_64Key}) {
    // A 32-bit Windows has a single view, so the loop ends after its first pass.
    if (view == platform::kKeyWow64_64Key && !sysutil::Is64BitWindows()) break;
    platform::RegistryKey kestrelon;
    if (Open(view).open("Kestrelon", platform::kKeyAllAccess, kestrelon) == platform::kErrorSuccess) {
      kestrelon.delete_tree(model);
    }
  }
}

}  // namespace driver_actions
