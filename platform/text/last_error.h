// The calling thread's last-error value (GetLastError/SetLastError), with
// Windows' error numbers. Each thread has its own; a new thread starts at 0.
#pragma once

#include "platform/base/win_error.h"

namespace platform {

Win32Error get_last_error() noexcept;
void set_last_error(Win32Error error) noexcept;

}  // namespace platform
