// The module this copy of the library is compiled into, recorded at start-up.
#pragma once

namespace common {

// An opaque module handle (the loader's handle of the carrying module).
using ModuleInstance = void*;

// Records the carrying module's handle for later look-ups; no failure.
void SetModuleInstance(ModuleInstance instance);

// The handle recorded last, or null.
ModuleInstance GetModuleInstance();

}  // namespace common
