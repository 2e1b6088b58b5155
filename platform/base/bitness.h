// The Windows bitness a deliverable declares. It sets the program's default
// registry view and which known folders it sees; the simulated machine itself
// is always 64-bit Windows.
#pragma once

namespace platform {

enum class Bitness { X86, X64 };

// The bitness of the running program; X64 until the program declares otherwise.
Bitness process_bitness();

// Called once at start-up by a program (or a test) that ships as x86.
void set_process_bitness(Bitness bitness);

}  // namespace platform
