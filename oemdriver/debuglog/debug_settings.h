// The debug log's settings, read from the registry at each opening.
#pragma once

#include <cstdint>
#include <string>

namespace oem {

// HKLM key that holds the library's debug settings.
inline constexpr const char* kDebugSettingsKey = "Software\\Pelmoria\\TWAIN";
// SAVEPATH values longer than this many bytes are not used.
inline constexpr std::size_t kMaxSavePathBytes = 256;

struct DebugSettings {
  std::string folder = "C:\\";    // SAVEPATH, always ending in "\"
  std::uint32_t level = 0;        // max(DEBUGLEVEL, DRIVERLEVEL)
  bool buffered = true;           // BUFFERED_LOG
  std::uint32_t delete_log_days = 0;  // DELETELOG
};

// The settings of this machine; a missing key leaves every default (level 0).
DebugSettings ReadDebugSettings();

}  // namespace oem
