// The identity of the process at the other end of a connection, from the
// kernel (SO_PEERCRED, SO_PEERGROUPS), and who may use this machine's
// local servers: root, the server's own user, or a member of the machine
// root's group when the root's owner shared the root with it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "platform/com/remote/call_context.h"
#include "platform/machine/machine_root.h"

namespace platform::remote {

struct PeerCredentials {
  CallerIdentity identity;
  std::vector<gid_t> groups;  // supplementary groups, where the kernel tells them
};

// Nullopt when the socket has no peer credentials.
std::optional<PeerCredentials> peer_credentials(int fd);

bool peer_allowed(const PeerCredentials& peer, const MachineRoot& root);

}  // namespace platform::remote
