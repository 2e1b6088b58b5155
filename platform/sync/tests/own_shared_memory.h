// A /dev/shm of the calling process's own (a tmpfs in a mount namespace of
// its own, which the programs it starts share): what a test plants or leaves
// there meets no other program on this machine, and theirs do not meet it.
#pragma once

namespace platform::testing {

// False where this process may not have one (not the superuser, or no
// namespaces here). Call it before any thread is started, or from the one
// thread that starts the programs that are to share it. `options` are the
// tmpfs's: a test that fills it wants it small.
bool use_own_shared_memory(const char* options = "mode=1777");

}  // namespace platform::testing
