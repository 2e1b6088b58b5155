// Whether a machine root's owner opened the root to its group.
#pragma once

#include "platform/machine/machine_root.h"

namespace platform {

// True when the root's folder is group-writable: its owner shared it with
// the root's group, whose members may then use its objects, database and
// servers. A root is made its owner's alone.
bool root_shared_with_group(const MachineRoot& root);

}  // namespace platform
