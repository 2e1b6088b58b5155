// Published driver INF files: a driver package's INF copied into the
// Windows INF folder as "oemN.inf" (what a driver package installation
// does), the lookup of the published copy of a package's INF, and
// SetupUninstallOEMInf. Each publication is recorded in the machine
// database with the path of the INF it came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"

namespace platform {

// SetupUninstallOEMInf's flag: remove even when devices use the INF.
inline constexpr std::uint32_t kSuoiForceDelete = 0x0001;

// Copies the INF at `inf_path` (a Windows path) to "C:\Windows\INF\oemN.inf"
// with the lowest free N and gives that name. An INF of the same content
// published before keeps its name and is not copied again.
Win32Error publish_oem_inf(const MachineRoot& root, std::string_view inf_path, std::string& published_name);

// The published name of the INF that came from `inf_path`;
// ERROR_FILE_NOT_FOUND when it was not published (or is gone).
Win32Error find_published_inf(const MachineRoot& root, std::string_view inf_path, std::string& published_name);

// The path of the INF the published `inf_name` ("oemN.inf") came from;
// ERROR_FILE_NOT_FOUND when no publication of that name is recorded.
Win32Error published_inf_origin(const MachineRoot& root, std::string_view inf_name, std::string& original_path);

// SetupUninstallOEMInf: removes the published INF `inf_name` ("oemN.inf", a
// bare file name) and its ".pnf". Without kSuoiForceDelete an INF that a
// node's driver key names in InfPath stays (ERROR_INF_IN_USE_BY_DEVICES).
// A name with a path, or not of a published INF's form, is
// ERROR_INVALID_PARAMETER; a missing one ERROR_FILE_NOT_FOUND.
Win32Error uninstall_oem_inf(const MachineRoot& root, std::string_view inf_name, std::uint32_t flags);

}  // namespace platform
