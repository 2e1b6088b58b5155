// Installing the emulated bridge into a machine root: the library under its
// Windows name "NvUSBScan.dll" in the system folder, the device host program
// beside it (the library starts it from there).
#pragma once

#include <filesystem>

#include "platform/machine/machine_root.h"

namespace emulator {

// The system folder of `root` on the host file system.
std::filesystem::path system_folder(const platform::MachineRoot& root);

// Copies the bridge library and the host program into the system folder,
// replacing older copies without disturbing a process that has them mapped.
// Returns the installed library's path.
std::filesystem::path install_bridge(const platform::MachineRoot& root);

// The built bridge library, and test variants of it: one that lacks the
// required export NvUSB_MemoryWrite.
std::filesystem::path built_bridge_library();
std::filesystem::path built_bridge_missing_export_library();

}  // namespace emulator
