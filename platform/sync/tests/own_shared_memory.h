// A /dev/shm of the calling process's own (a tmpfs in a mount namespace of
// its own, which the programs it starts share): what a test plants or leaves
// there meets no other program on this machine, and theirs do not meet it.
#pragma once

namespace platform::testing {

// False where this process may not have one (not the superuser, or no
// namespaces here). Call it before any thread is started.
bool use_own_shared_memory();

}  // namespace platform::testing
