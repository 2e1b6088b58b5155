// Reading a connection's peer credentials and deciding whether it may call.
#include "platform/com/remote/peer_identity.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace platform::remote {

std::optional<PeerCredentials> peer_credentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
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
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groups_size) == 0) {
    groups.resize(groups_size / sizeof(gid_t));
    peer.groups = std::move(groups);
  }
  return peer;
}

bool peer_allowed(const PeerCredentials& peer, const MachineRoot& root) {
  if (peer.identity.uid == 0 || peer.identity.uid == ::geteuid()) return true;
  struct stat info {};
  if (::stat(root.directory().c_str(), &info) != 0) return false;
  // The root's group counts only when the root's owner shared it with it.
  if (!S_ISDIR(info.st_mode) || (info.st_mode & S_IWGRP) == 0) return false;
  return peer.identity.gid == info.st_gid ||
         std::find(peer.groups.begin(), peer.groups.end(), info.st_gid) != peer.groups.end();
}

}  // namespace platform::remote
