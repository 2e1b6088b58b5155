// CleanupFolders: the models' program folders and the maker's folder above
// them removed when they are empty.
#pragma once

#include <cstdint>

#include "platform/installer/msi_handle.h"

namespace driver_actions {

// Always 0.
std::uint32_t CleanupFoldersAction(platform::MsiHandle session);

}  // namespace driver_actions
