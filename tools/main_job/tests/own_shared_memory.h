// A /dev/shm of a test's own: the test's thread leaves for a mount namespace
// of its own (which every program it then starts shares: the device host,
// the HAL service, the monitor) and gets a small fresh tmpfs on /dev/shm, so
// another user's planting or filling meets only this test's machine.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <optional>
#include <string>

#include "platform/sync/tests/own_shared_memory.h"

namespace mainjob::testing {

// The namespace and the tmpfs, for as long as the scope lives.
class OwnSharedMemory {
 public:
  OwnSharedMemory() {
    if (::geteuid() != 0) {
      missing_ = "needs the superuser to act as a second local user";
    } else if (!platform::testing::use_own_shared_memory("mode=1777,size=512m,nr_inodes=8192")) {
      missing_ = "no mount namespace of its own here";
    }
  }
  ~OwnSharedMemory() {
    if (missing_.empty()) ::umount2("/dev/shm", MNT_DETACH);
  }
  OwnSharedMemory(const OwnSharedMemory&) = delete;
  OwnSharedMemory& operator=(const OwnSharedMemory&) = delete;

  // Why there is none (empty: there is).
  const std::string& missing() const { return missing_; }

 private:
  std::string missing_;
};

// Fills the /dev/shm of a test's own: every file it may hold (each empty),
// or every byte of its room; the filler's names are filler*.
inline void FillOwnSharedMemory(bool files) {
  if (files) {
    for (int n = 0;; ++n) {
      const int fd = ::open(("/dev/shm/filler" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC);
        return;
      }
      ::close(fd);
    }
  }
  const int fd = ::open("/dev/shm/filler", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  off_t size = 0;
  for (off_t step = off_t{64} << 20; step >= 4096; step /= 2) {
    while (::posix_fallocate(fd, size, step) == 0) size += step;
  }
  ::close(fd);
}

// Takes away what FillOwnSharedMemory made.
inline void EmptyOwnSharedMemory() {
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    if (entry.path().filename().string().rfind("filler", 0) == 0) std::filesystem::remove(entry.path());
  }
}

// `Run` in a /dev/shm of its own: made before `Run` sets up, taken away
// once it has torn down (its programs ended); skipped where it cannot be had.
template <class Run>
class InOwnSharedMemory : public Run {
 protected:
  void SetUp() override {
    own_.emplace();
    if (!own_->missing().empty()) GTEST_SKIP() << own_->missing();
    Run::SetUp();
  }
  void TearDown() override {
    Run::TearDown();
    own_.reset();
  }

 private:
  std::optional<OwnSharedMemory> own_;
};

}  // namespace mainjob::testing
