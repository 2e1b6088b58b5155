// Where a class's local server meets its clients, in the machine root's
// run/com/ folder (a per-user server of one session: run/session-<id>/com/):
// the listening socket, the lock one starter at a time holds, and the lock
// the serving process holds while the socket is its own.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/base/win_error.h"
#include "platform/com/guid.h"
#include "platform/com/remote/seqpacket.h"
#include "platform/machine/machine_root.h"
#include "platform/process/session.h"

namespace platform::remote {

struct ServerPaths {
  std::filesystem::path socket;
  std::filesystem::path start_lock;
  std::filesystem::path serving_lock;
};

ServerPaths server_paths(const MachineRoot& root, const CLSID& clsid, std::optional<SessionId> session = std::nullopt);

// Creates run/com/ for owner and group, or a session's folder for the owner
// alone (only the session's user and the system reach its servers); the
// error of a failure.
Win32Error prepare_server_folder(const MachineRoot& root, std::optional<SessionId> session = std::nullopt);

// An exclusive lock on `path` (the file created for owner and group), taken
// by `deadline`; closing the descriptor gives it back, as does the holder's
// death. Invalid on time-out (errno ETIMEDOUT) or failure.
UniqueFd take_file_lock(const std::filesystem::path& path, Deadline deadline);

}  // namespace platform::remote
