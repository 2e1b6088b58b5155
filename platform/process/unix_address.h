// A Unix socket address for a path of any length. sun_path holds about 107
// bytes, less than a machine root may take: a longer path is reached through
// its folder, opened here and named as /proc/self/fd/<n>/<file>, so the
// socket still lives where the path says, with the folder's permissions.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/process/unique_fd.h"

namespace platform {

class UnixAddress {
 public:
  // False with errno set (ENAMETOOLONG when even the file's own name does
  // not fit, or why its folder could not be opened).
  bool assign(const std::filesystem::path& path) {
    std::string text = path.native();
    folder_.reset();
    if (text.size() >= sizeof address_.sun_path) {
      const std::filesystem::path parent = path.parent_path();
      folder_.reset(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!folder_.valid()) return false;
      char prefix[48];
      std::snprintf(prefix, sizeof prefix, "/proc/self/fd/%d/", folder_.get());
      text = prefix + path.filename().native();
      if (text.size() >= sizeof address_.sun_path) {
        folder_.reset();
        errno = ENAMETOOLONG;
        return false;
      }
    }
    std::memset(&address_, 0, sizeof address_);
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, text.c_str(), text.size() + 1);
    return true;
  }

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

 private:
  sockaddr_un address_{};
  UniqueFd folder_;  // open while the address is in use
};

}  // namespace platform
