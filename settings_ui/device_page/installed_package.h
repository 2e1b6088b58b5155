// The version of the driver package installed on the machine, as its
// installer registered it.
#pragma once

#include <optional>
#include <string>

namespace settings_ui {

// The DisplayVersion of the package's Uninstall key; nullopt when the
// package is not installed or the key holds no version.
std::optional<std::string> InstalledPackageVersion();

}  // namespace settings_ui
