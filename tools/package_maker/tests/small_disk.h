// A machine root on a small disk of its own, for the road's full-disk
// cases: a tmpfs mounted over the root in the test's own mount namespace
// (the test's thread and the programs it starts see it; nothing else does),
// and a filler file that leaves only so much room.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace package_maker::testing {

// Mounts a tmpfs of `bytes` over `root`, holding what the root held.
inline ::testing::AssertionResult MountSmallDisk(const std::filesystem::path& root, std::uintmax_t bytes) {
  namespace fs = std::filesystem;
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return ::testing::AssertionFailure() << "no mount namespace: " << std::strerror(errno);
  }
  const fs::path kept = root.parent_path() / (root.filename().string() + "-kept");
  fs::copy(root, kept, fs::copy_options::recursive);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return ::testing::AssertionFailure() << "no tmpfs: " << std::strerror(errno);
  }
  fs::copy(kept, root, fs::copy_options::recursive);
  fs::remove_all(kept);
  return ::testing::AssertionSuccess();
}

// Fills the disk of `filler` but for `room` bytes.
inline ::testing::AssertionResult FillDisk(const std::filesystem::path& filler, std::uintmax_t room) {
  const std::uintmax_t free = std::filesystem::space(filler.parent_path()).available;
  if (free <= room) return ::testing::AssertionSuccess();
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ::testing::AssertionFailure() << "filler: " << std::strerror(errno);
  const std::vector<char> block(1 << 16, 'x');
  std::uintmax_t left = free - room;
  while (left > 0) {
    const ssize_t written = ::write(fd, block.data(), std::min<std::uintmax_t>(left, block.size()));
    if (written <= 0) break;
    left -= static_cast<std::uintmax_t>(written);
  }
  ::close(fd);
  return ::testing::AssertionSuccess();
}

}  // namespace package_maker::testing
