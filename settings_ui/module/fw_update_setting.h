// The firmware updater's per-scanner prompt setting ("NotAsking" under the
// user's FWUpdater key), which the module keeps for the host's prompt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace settings_ui {

inline constexpr std::uint32_t kNotAskingNever = 2;

// HKCU path of the setting: the friendly name without its unit suffix
// (" #n") below Software\Kestrelon\FWUpdater.
std::string NotAskingKeyPath(std::string_view friendlyName);

// The stored value, 0 when absent.
std::uint32_t ReadNotAsking(std::string_view friendlyName);
// False when the key could not be written.
bool WriteNotAsking(std::string_view friendlyName, std::uint32_t value);

}  // namespace settings_ui
