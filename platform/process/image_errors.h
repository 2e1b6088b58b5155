// Windows error numbers for programs and modules that cannot be started or
// loaded, shared by process start-up and the module loader.
#pragma once

#include "platform/base/win_error.h"

namespace platform {

// The file is not a program or module for this machine.
inline constexpr Win32Error kErrorBadExeFormat = 193;
// The working directory given for a new process does not exist.
inline constexpr Win32Error kErrorDirectory = 267;

}  // namespace platform
