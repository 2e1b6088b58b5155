// The deliberate start of a machine: what makes a machine root.
#pragma once

#include "platform/machine/machine_root.h"

namespace platform {

// Makes the machine root, its folders and its machine database where missing:
// only a machine's set-up (dune9x-machine-setup, the installer's script), or
// a test's fixture, calls it. Every other program finds a root its set-up
// made; prepare() refuses one that is missing or has lost drive_c/ or
// machine.db, and never makes it again. Throws MachineRootError as prepare()
// does for a link or another user's folder.
void create_machine(const MachineRoot& root);

namespace machine_detail {

// The database of a root being made, when it has none: made under another
// name and linked into place, so no process of the machine sees it empty.
void make_machine_db(const MachineRoot& root);

}  // namespace machine_detail

}  // namespace platform
