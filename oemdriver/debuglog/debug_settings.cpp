// Reading SAVEPATH, DEBUGLEVEL, DRIVERLEVEL, BUFFERED_LOG and DELETELOG.
#include "oemdriver/debuglog/debug_settings.h"

#include <algorithm>

#include "platform/registry/registry_key.h"

namespace oem {

namespace {

// Any result other than success gives the fallback, so one unreadable value never keeps the others
// from being read.
std::uint32_t ReadDword(const platform::RegistryKey& key, const char* name, std::uint32_t fallback) {
  std::uint32_t value = 0;
  return key.get_dword(name, value) == platform::kErrorSuccess ? value : fallback;
}

}  // namespace

DebugSettings ReadDebugSettings() {
  DebugSettings settings;
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine).open(kDebugSettingsKey, platform::kKeyRead, key) !=
      platform::kErrorSuccess) {
    return settings;
  }
  std::string save_path;
  // An empty value or one of 256 bytes or more leaves the default folder. The size is tested
  // before the backslash is added, so 255 bytes can become a folder of 256.
  if (key.get_string("SAVEPATH", save_path) == platform::kErrorSuccess && !save_path.empty() &&
      save_path.size() < kMaxSavePathBytes) {
    if (save_path.back() != '\\') save_path += '\\';
    settings.folder = save_path;
  }
  // The larger value wins, so a 0 in one does not silence the log while the other is set: 1 and 3
  // give 3.
  settings.level = std::max(ReadDword(key, "DEBUGLEVEL", 0), ReadDword(key, "DRIVERLEVEL", 0));
  settings.buffered = ReadDword(key, "BUFFERED_LOG", 1) != 0;
  settings.delete_log_days = ReadDword(key, "DELETELOG", 0);
  return settings;
}

}  // namespace oem
