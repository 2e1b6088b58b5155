// PrepareInstallation and CleanupInstallation: the temporary install folder
// filled from the installer database before the driver actions run, and
// emptied after them.
#pragma once

#include <cstdint>

#include "platform/installer/msi_handle.h"

namespace custom_actions_entry {

// Always 0.
std::uint32_t PrepareInstallationAction(platform::MsiHandle session);
std::uint32_t CleanupInstallationAction();
// The rollbacks of PrepareInstallation run CleanupInstallation between their
// own log lines. Always 0.
std::uint32_t PrepareInstallationRollback(const char* name);

}  // namespace custom_actions_entry
