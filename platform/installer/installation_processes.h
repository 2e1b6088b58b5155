// The processes of a running installation: the installer for its run and
// the tools its actions start, each for as long as it runs, hold a file of
// the machine shared. The machine's installation mutex goes with its holder;
// this tells the next installation whether a tool of a killed one still
// works on the machine.
#pragma once

#include "platform/process/unique_fd.h"

namespace platform {

// Holds the file shared until the descriptor closes; invalid when the file
// can't be opened.
UniqueFd hold_installation_share();

// For an installer that took the installation mutex: holds the file shared,
// as hold_installation_share, when no process of another installation holds
// it; invalid while one still does.
UniqueFd claim_installation_share();

// Whether a process of an installation (its installer, a tool of its own)
// holds the file now. Asked without taking anything, so an installer that
// starts meanwhile is never refused for it.
bool installation_in_progress();

}  // namespace platform
