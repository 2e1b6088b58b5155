// One installation at a time on a machine, as the installer allows: two runs
// at once would share the custom actions' temporary folder and state files.
#pragma once

#include <optional>

#include "platform/sync/kernel_objects.h"

namespace sequence_runner {

inline constexpr std::uint32_t kRunAlreadyRunning = 1618;  // ERROR_INSTALL_ALREADY_RUNNING

// The machine's installation mutex, owned by this thread; nullopt while
// another run holds it. A run that died holding it left it abandoned, and
// it is taken over.
std::optional<platform::Mutex> take_installation_lock();

}  // namespace sequence_runner
