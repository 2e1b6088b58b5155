// What a scanner's installation does outside the driver package, for the
// main job and tests: the device node of an attached scanner with its driver
// key under the imaging class, the values the installation owns there
// (SymbolicName, FriendlyName, DeviceInstanceID, HAL_MODEL, HAL_PATH,
// Vendor), and a per-device copy of the HAL program registered as a service
// by its own "-Service" switch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"

namespace device_install {

// Copies `from` into place at `to` by the platform's one writer (a staged
// file of this writer's own, renamed over `to`): a copy that still runs keeps
// its file, installers running at once never rename each other's half-copied
// file, and a link at either name is replaced as a name.
std::error_code CopyReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

struct ScannerInstallation {
  std::string symbolic_name;      // the attached device's interface path
  std::string class_key_index = "0000";  // four digits
  int instance = 0;               // the HAL copy's instance digit
  std::string friendly_name = "DUNE9X";
  std::filesystem::path hal_program;  // the built HAL program to copy
};

struct InstalledScanner {
  std::string service_name;  // "DUNE9XHK_<index>_<instance>"
  std::string hal_path;      // the copy's Windows path
};

// ERROR_INVALID_PARAMETER for a malformed interface path, index or
// instance; the HAL's registration's exit code when it fails.
platform::Win32Error install_scanner(const platform::MachineRoot& root, const ScannerInstallation& scanner,
                                     InstalledScanner& installed);

}  // namespace device_install
