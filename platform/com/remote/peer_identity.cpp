// Reading a connection's peer credentials and deciding whether it may call.
#include "platform/com/remote/peer_identity.h"

#include <sys/socket.h>
#include <unistd.h>

namespace platform::remote {

std::optional<PeerCredentials> peer_credentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // A failed or short read must not get through: the zeroed struct's uid 0 would pass as root in
  // peer_allowed.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
    return std::nullopt;
  }
  PeerCredentials peer;
  peer.identity.pid = static_cast<ProcessId>(credentials.pid);
  peer.identity.uid = credentials.uid;
  peer.identity.gid = credentials.gid;
  peer.identity.session = session_of_process(peer.identity.pid);
  std::vector<gid_t> groups(64);
  socklen_t groups_size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  // Fails with ERANGE for more than 64 groups; the peer is still returned, its groups left empty.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groups_size) == 0) {
    // The kernel sets groups_size to the bytes written: 12 bytes make 3 four-byte ids.
    groups.resize(groups_size / sizeof(gid_t));
    peer.groups = std::move(groups);
  }
  return peer;
}

bool peer_allowed(const PeerCredentials& peer) {
  // Both are effective uids, the peer's as it stood at connect; groups and session play no part.
  return peer.identity.uid == 0 || peer.identity.uid == ::geteuid();
}

}  // namespace platform::remote
