// The identity of the process at the other end of a connection, from the
// kernel (SO_PEERCRED, SO_PEERGROUPS), and who may use this machine's
// local servers: root and the server's own user, the root's owner. A
// machine root is never shared, not even with its group.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "platform/com/remote/call_context.h"

namespace platform::remote {

struct PeerCredentials {
  CallerIdentity identity;
  std::vector<gid_t> groups;  // supplementary groups, where the kernel tells them
};

// Nullopt when the socket has no peer credentials.
std::optional<PeerCredentials> peer_credentials(int fd);

bool peer_allowed(const PeerCredentials& peer);

}  // namespace platform::remote
