// The version of the driver package installed on the machine, as its
// installer registered it.
#pragma once

#include <optional>
#include <string>

namespace settings_ui {

// Where the installer registers an installed product (HKLM, 32-bit view),
// one key per product code.
inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The DisplayVersion of the package's Uninstall key; nullopt when the
// package is not installed or the key holds no version.
std::optional<std::string> InstalledPackageVersion();

}  // namespace settings_ui
