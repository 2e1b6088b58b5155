// A machine as the package finds it on a new Windows system: the folders and
// keys every machine has, the system's registration tool (RegSvr32.exe, in
// the system folder and the 32-bit one), its service command (net.exe), its
// driver update library (newdev.dll), the
// maker's framework (its memory manager, registered), and the USB bridge the
// scanner is reached through.
#pragma once

#include "platform/machine/machine_root.h"

namespace system_programs {

// Prepares `root` (made when missing) and places what is missing or older;
// what a machine already has stays. Throws std::runtime_error with the reason.
void SetUpMachine(const platform::MachineRoot& root);

}  // namespace system_programs
