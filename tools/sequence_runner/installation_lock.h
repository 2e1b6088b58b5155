// One installation at a time on a machine, as the installer allows: two runs
// at once would share the custom actions' temporary folder and state files.
#pragma once

#include <optional>

#include "platform/process/unique_fd.h"
#include "platform/sync/kernel_objects.h"

namespace sequence_runner {

inline constexpr std::uint32_t kRunAlreadyRunning = 1618;  // ERROR_INSTALL_ALREADY_RUNNING

// The machine's installation mutex, owned by this thread, with the
// installation's shared file held for the run; nullopt while another run
// holds the mutex, or a tool of a run that died still works on the machine.
// A run that died holding the mutex left it abandoned, and it is taken over
// once nothing of that run is left.
struct InstallationLock {
  platform::Mutex mutex;
  platform::UniqueFd share;
};
std::optional<InstallationLock> take_installation_lock();

}  // namespace sequence_runner
