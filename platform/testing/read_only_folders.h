// A command run with folders read-only for it and its children alone: a
// mount namespace of its own where each folder is bound over itself
// read-only, which even root cannot write through (tests run as root).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {

// The argument vector that runs `command` so; the command's process is the
// one started (no fork in between), so its exit code and a kill reach it.
// The folder list must not be empty; a folder that can't be bound ends the
// run with exit code 97.
inline std::vector<std::string> with_read_only_folders(const std::vector<std::filesystem::path>& folders,
                                                       const std::vector<std::string>& command) {
  std::vector<std::string> arguments = {
      "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
      "while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 97; shift; "
      "done; shift; exec \"$@\"",
      "sh"};
  for (const std::filesystem::path& folder : folders) arguments.push_back(folder.string());
  arguments.push_back("--");
  arguments.insert(arguments.end(), command.begin(), command.end());
  return arguments;
}

}  // namespace platform::testing
