// Another local user against the shared memory and the device host of a
// machine root: what it can see of the root's objects during a scan, and
// what it does to them (plants names, writes into objects, connects to the
// host) while the owner scans again; how it fills /dev/shm.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/sync/tests/child_process.h"

namespace mainjob::testing {

namespace meddling {
namespace fs = std::filesystem;

inline uid_t Nobody() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

// Every name in /dev/shm, and in its folders ("folder/name"), with whether it
// is a folder.
inline void ListSharedMemory(std::map<std::string, bool>& seen, std::mutex& guard) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
    const std::string name = entry.path().filename().string();
    const bool folder = entry.is_directory(error) && !entry.is_symlink(error);
    {
      std::lock_guard hold(guard);
      seen[name] = folder;
    }
    if (!folder) continue;
    std::error_code inner;
    for (const auto& child : fs::directory_iterator(entry.path(), inner)) {
      std::lock_guard hold(guard);
      seen[name + "/" + child.path().filename().string()] = false;
    }
  }
}

// What another local user did to the root's objects and its device host.
struct Meddled {
  int planted = 0;    // empty files made at names of the root's objects
  int written = 0;    // the root's objects opened and written into
  int served = 0;     // connections to the device host it kept open
};

// Runs as `uid` (with `gid` and no other group) until `stop` has no writer
// left: plants an empty file at every name `seen` in the root's folders,
// writes 64 random bytes into every object it can open, and connects to the
// device host. What it did is written to `report`.
inline int Meddle(uid_t uid, gid_t gid, const std::map<std::string, bool>& seen, const fs::path& socket,
           platform::testing::NotePipe& stop, int report) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 1;
  Meddled did;
  for (const auto& [name, folder] : seen) {
    if (folder || name.find('/') == std::string::npos) continue;
    const int fd = ::open(("/dev/shm/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0) ++did.planted, ::close(fd);
  }
  const int address_length = static_cast<int>(socket.native().size());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (address_length < static_cast<int>(sizeof address.sun_path)) {
    std::memcpy(address.sun_path, socket.c_str(), static_cast<std::size_t>(address_length) + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // The host closes a caller it does not serve; one it serves waits for a request.
      timeval bound{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      char byte;
      if (::recv(fd, &byte, 1, 0) < 0) ++did.served;
    }
    if (fd >= 0) ::close(fd);
  }
  // Random bytes into every object found, until the scan is over.
  unsigned char noise[64];
  for (std::size_t i = 0; i < sizeof noise; ++i) noise[i] = static_cast<unsigned char>(::random());
  std::set<std::string> hit;
  pollfd done{stop.read_fd(), POLLIN, 0};
  while (::poll(&done, 1, 0) == 0) {
    std::error_code error;
    for (const auto& folder : fs::directory_iterator("/dev/shm", error)) {
      std::error_code inner;
      for (const auto& object : fs::directory_iterator(folder.path(), inner)) {
        const int fd = ::open(object.path().c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        if (::pwrite(fd, noise, sizeof noise, 0) == static_cast<ssize_t>(sizeof noise) &&
            hit.insert(object.path().string()).second)
          ++did.written;
        ::close(fd);
      }
    }
  }
  return ::write(report, &did, sizeof did) == static_cast<ssize_t>(sizeof did) ? 0 : 2;
}

}  // namespace meddling

// How a stranger fills /dev/shm: every byte of its room, or every file it
// may hold (each empty).
enum class Fill { kSpace, kFiles };

// As user `stranger`, fills /dev/shm as `how` says; the filler's own names
// are filler*.
inline int FillSharedMemory(uid_t stranger, Fill how) {
  if (::setgid(stranger) != 0 || ::setuid(stranger) != 0) return 1;
  if (how == Fill::kFiles) {
    for (int n = 0;; ++n) {
      const int fd = ::open(("/dev/shm/filler" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) return errno == ENOSPC ? 0 : 2;
      ::close(fd);
    }
  }
  const int fd = ::open("/dev/shm/filler", O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return 2;
  off_t size = 0;
  for (off_t step = off_t{64} << 20; step >= 4096; step /= 2) {
    while (::posix_fallocate(fd, size, step) == 0) size += step;
  }
  ::close(fd);
  return 0;
}

// Takes away what FillSharedMemory made.
inline void EmptySharedMemory() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    if (entry.path().filename().string().rfind("filler", 0) == 0) std::filesystem::remove(entry.path(), error);
  }
}

// A stranger, then a member of the root's group (a second uid sharing the
// owner's primary group, as users who share one are), each in turn: a scan
// (`scan`, into a folder named as given) with /dev/shm listed all along,
// then the user meddles with every name seen and connects to `socket`
// while the owner scans again (`scan_again`, which checks its own pages):
// both scans scan and none of it reached the root's objects.
inline void ExpectNoMeddlingStopsAScan(const std::filesystem::path& socket,
                                       const std::function<std::uint32_t(const std::string&)>& scan,
                                       const std::function<std::uint32_t(const std::string&)>& scan_again) {
  using namespace meddling;
  const gid_t shared_group = ::getegid();
  const struct {
    const char* who;
    uid_t uid;
    gid_t gid;
  } users[] = {{"a stranger", Nobody(), Nobody()}, {"a member of the root's group", 4241, shared_group}};
  int round = 0;
  for (const auto& user : users) {
    SCOPED_TRACE(user.who);
    const std::string before = "before-" + std::to_string(round), after = "after-" + std::to_string(round);
    ++round;
    std::map<std::string, bool> seen;
    std::mutex guard;
    std::atomic<bool> scanning{true};
    std::thread lister([&] {
      while (scanning.load()) ListSharedMemory(seen, guard);
    });
    const std::uint32_t first = scan(before);
    scanning = false;
    lister.join();
    ASSERT_EQ(first, 0u);

    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    platform::testing::NotePipe stop;
    platform::testing::ChildProcess meddler([&] {
      ::close(pipe_fds[0]);
      stop.close_writer();
      return Meddle(user.uid, user.gid, seen, socket, stop, pipe_fds[1]);
    });
    ::close(pipe_fds[1]);
    const std::uint32_t second = scan_again(after);
    stop.close_writer();
    Meddled did;
    const bool told = ::read(pipe_fds[0], &did, sizeof did) == static_cast<ssize_t>(sizeof did);
    ::close(pipe_fds[0]);
    EXPECT_EQ(meddler.wait(), 0);
    ASSERT_TRUE(told);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(did.planted, 0) << "names planted among the root's objects";
    EXPECT_EQ(did.written, 0) << "objects of the root written into";
    EXPECT_EQ(did.served, 0) << "connections the device host served";
    std::error_code ignored;
    for (const auto& [name, folder] : seen) {
      struct stat st{};
      if (!folder && ::lstat(("/dev/shm/" + name).c_str(), &st) == 0 && st.st_uid == user.uid)
        fs::remove("/dev/shm/" + name, ignored);
    }
  }
}

}  // namespace mainjob::testing
