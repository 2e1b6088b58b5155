// The build's folder kept in view of a test's programs in a mount namespace
// of the test's own: a tmpfs the test mounts over /tmp or a home hides a
// build that lies there, and a closed folder above it (a home of mode 0700)
// keeps another local user from the programs. Taken before the test's
// mounts; after them the build is bound back at its own path, so programs
// and the libraries they find by path are where they were.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/unique_fd.h"

namespace platform::testing {

class BuildInView {
 public:
  // Call in the test's own mount namespace, before its mounts.
  explicit BuildInView(std::filesystem::path build);

  // After the mounts: the build at its own path, every folder on the way
  // searchable by `uid`/`gid`. Empty, or what failed.
  std::string keep_for(uid_t uid, gid_t gid) const;

 private:
  std::filesystem::path build_;
  UniqueFd folder_;
  // The device and inode of each folder from / down to the build.
  std::vector<std::pair<dev_t, ino_t>> way_;
};

}  // namespace platform::testing
