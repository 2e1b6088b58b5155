// Places a built file into a machine root under its Windows path, as the
// package's installation would ("C:\Windows\System32\DUNE9X.DLL").
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/machine/machine_root.h"

namespace platform::testing {

// Copies `built` to `windows_path` on `root`, creating the folders; returns
// the host path. Throws std::runtime_error when the path can't be mapped.
std::filesystem::path install_file(const MachineRoot& root, const std::filesystem::path& built,
                                   std::string_view windows_path);

}  // namespace platform::testing
