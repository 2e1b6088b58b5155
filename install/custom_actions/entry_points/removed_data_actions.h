// KeepRemovedData, its rollback and DropRemovedData: what an uninstall
// removes of each model's users' data, and the owner and access list of the
// files the installer tool places, are copied aside before UninstallDriver
// runs, put back when the uninstall is rolled back (in this run or, after a
// kill, in the next) and dropped once it commits.
#pragma once

#include <cstdint>

#include "platform/installer/msi_handle.h"

namespace custom_actions_entry {

// Each always 0: the copy serves the rollback and never stops an uninstall.
std::uint32_t KeepRemovedDataAction(platform::MsiHandle session);
std::uint32_t PutRemovedDataBackAction(platform::MsiHandle session);
std::uint32_t DropRemovedDataAction();

}  // namespace custom_actions_entry
