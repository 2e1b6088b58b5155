// The machine root opened once, for a long-lived program that keeps files
// inside it: made relative to this handle, they never make a root removed
// under the program again.
#pragma once

#include "platform/machine/machine_root.h"
#include "platform/process/unique_fd.h"

namespace platform {

// The root itself, opened without following links; never made. Throws
// MachineRootError for a link, another user's folder or a missing root.
UniqueFd open_root_directory(const MachineRoot& root);

}  // namespace platform
