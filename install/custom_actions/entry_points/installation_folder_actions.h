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
// Before an uninstall's rollback installs the driver again: each file the
// uninstall took away is put back as a second name of the one its
// preparation kept in the tool's folder (no room needed on the disk; the
// tool's installation then finds it in place).
void PutKeptFilesBack();
// The rollbacks of PrepareInstallation run CleanupInstallation between their
// own log lines. Always 0.
std::uint32_t PrepareInstallationRollback(const char* name);

}  // namespace custom_actions_entry
