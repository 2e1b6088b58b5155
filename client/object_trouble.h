// Why the machine's named objects (the scanner's lock, the shared memory a
// scan passes through) could not be made, told as the cause it is: a full
// /dev/shm or a damaged object lock is never another program holding the
// scanner.
#pragma once

#include <optional>
#include <string>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"

namespace mainjob {

// The cause of `error` from making or opening a named object of `root`, or
// nothing when `error` is not one of the machine's own (a time-out, a
// refusal, an absent object).
std::optional<std::string> ObjectTrouble(platform::Win32Error error, const platform::MachineRoot& root);

// The cause of a call that failed for lack of room (ERROR_DISK_FULL) on the
// far side of the scanner's HAL, when /dev/shm is what has none left: the
// call itself does not say which store was full.
std::optional<std::string> SharedMemoryTrouble();

}  // namespace mainjob
