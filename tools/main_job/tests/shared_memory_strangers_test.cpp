// Another local user (nobody) against the shared memory a scan uses, on the
// adapter road and the HAL road, in a /dev/shm of the test's own (a mount
// namespace of its own, which every program the test starts shares).
// Empty files at every name a scan used, planted while none of the root's
// programs runs (as after a restart), stop no later scan, and nothing
// planted is opened or changed; a /dev/shm another user filled (its space,
// or its files) stops the job before a sheet is fed, and the last line names
// that cause, never a busy scanner.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulator/host/protocol.h"
#include "emulator/tests/host_process.h"
#include "platform/process/liveness.h"
#include "platform/sync/tests/child_process.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"

namespace {

using namespace mainjob::testing;
using namespace std::chrono_literals;

uid_t Stranger() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

// Every name in /dev/shm, and in its folders ("folder/name"), with whether it
// is a folder.
void ListSharedMemory(std::map<std::string, bool>& seen, std::mutex& guard) {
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

class SharedMemoryStrangers : public MainJobRun, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a second local user";
    // This thread and what it starts get a /dev/shm of their own.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=512m,nr_inodes=8192") != 0) {
      GTEST_SKIP() << "no mount namespace of its own here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    StopTheMachine();
    if (mounted_) ::umount2("/dev/shm", MNT_DETACH);
  }
  std::vector<std::string> Road() const {
    if (std::string(GetParam()) == "adapter") return {};
    return {"--road", GetParam()};
  }
  // Ends every program of the root: the device host (the HAL service ends
  // with its job), as a restart of the machine would.
  void StopTheMachine() {
    const pid_t host = emulator::testing::host_pid(root().run_dir());
    if (host <= 0) return;
    auto watch = platform::ProcessWatch::open(static_cast<platform::ProcessId>(host));
    ::kill(host, SIGKILL);
    if (watch) watch->wait(30000);
  }
  void ForgetTheOldHost() {
    emulator::LoadedBridge bridge(emulator::install_bridge(root()));
    auto control = reinterpret_cast<NvEmu_Control_t>(bridge.symbol("NvEmu_Control"));
    char reply[512] = {};
    if (control != nullptr) control("tray 1", reply, sizeof reply);
  }
  // Runs the main job on this test's road into `folder`: its exit code.
  std::uint32_t Scan(const std::string& folder) {
    std::vector<std::string> arguments = Road();
    for (const char* a : {"--source", "duplex", "--output"}) arguments.push_back(a);
    arguments.push_back(Output(folder).string());
    return Run(arguments);
  }
  void ExpectPagesOf(const std::string& folder, const std::vector<std::uint32_t>& sheets) {
    for (std::uint32_t page = 1; page <= sheets.size(); ++page) {
      char front[32], back[32];
      std::snprintf(front, sizeof front, "page-%03u-front.png", page);
      std::snprintf(back, sizeof back, "page-%03u-back.png", page);
      EXPECT_EQ(Differences(Output(folder) / front, sheets[page - 1], Side::kFront), 0u) << front;
      EXPECT_EQ(Differences(Output(folder) / back, sheets[page - 1], Side::kRear), 0u) << back;
    }
  }

  bool mounted_ = false;
};

TEST_P(SharedMemoryStrangers, EmptyFilesAtEveryNameAScanUsedStopNoLaterScan) {
  // A scan, with /dev/shm listed all along.
  Device("paper 1 2");
  std::map<std::string, bool> seen;
  std::mutex guard;
  std::atomic<bool> scanning{true};
  std::thread lister([&] {
    while (scanning.load()) ListSharedMemory(seen, guard);
  });
  const std::uint32_t first = Scan("first");
  scanning = false;
  lister.join();
  ASSERT_EQ(first, 0u);
  ListSharedMemory(seen, guard);
  ASSERT_FALSE(seen.empty());

  // The machine restarts: none of its programs runs and /dev/shm is empty.
  // The stranger takes every name first: a folder of its own where a folder
  // was, an empty file at every other name.
  StopTheMachine();
  for (const auto& entry : fs::directory_iterator("/dev/shm")) fs::remove_all(entry.path());
  const uid_t stranger = Stranger();
  platform::testing::ChildProcess planter([&] {
    if (::setgid(stranger) != 0 || ::setuid(stranger) != 0) return 1;
    for (const auto& [name, folder] : seen) {
      const std::string path = "/dev/shm/" + name;
      if (folder) {
        if (::mkdir(path.c_str(), 0777) != 0 || ::chmod(path.c_str(), 0777) != 0) return 2;
        continue;
      }
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0) return 3;
      ::fchmod(fd, 0666);
      ::close(fd);
    }
    return 0;
  });
  ASSERT_EQ(planter.wait(), 0);
  std::map<std::string, struct stat> planted;
  for (const auto& [name, folder] : seen) {
    struct stat st{};
    ASSERT_EQ(::lstat(("/dev/shm/" + name).c_str(), &st), 0) << name;
    planted[name] = st;
  }

  // The next scan scans. (This test's own connection to the host that went
  // with the restart goes with its first call.)
  ForgetTheOldHost();
  Device("paper 1 2");
  const std::vector<std::uint32_t> sheets = TraySheets();
  ASSERT_EQ(sheets.size(), 2u);
  ASSERT_EQ(Scan("second"), 0u);
  ExpectPagesOf("second", sheets);
  for (const auto& [name, before] : planted) {
    struct stat after{};
    ASSERT_EQ(::lstat(("/dev/shm/" + name).c_str(), &after), 0) << name << " was removed";
    EXPECT_EQ(after.st_uid, stranger) << name;
    EXPECT_EQ(after.st_size, before.st_size) << name;
    EXPECT_EQ(after.st_mode, before.st_mode) << name;
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << name;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << name;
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
int Meddle(uid_t uid, gid_t gid, const std::map<std::string, bool>& seen, const fs::path& socket,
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

// Another local user, a stranger or a member of the root's group (as users
// sharing a primary group are), plants files at the names of the root's
// objects, writes into the objects during a scan and connects to the device
// host: the owner's scans scan, and none of it reached the root's objects.
TEST_P(SharedMemoryStrangers, AnotherUserOfTheRootsGroupOrNoneStopsNoScan) {
  // The member's primary group is the owner's, as with users who share one:
  // everything of the root is that group's.
  const gid_t shared_group = ::getegid();
  const struct {
    const char* who;
    uid_t uid;
    gid_t gid;
  } users[] = {{"a stranger", Stranger(), Stranger()}, {"a member of the root's group", 4241, shared_group}};
  int round = 0;
  for (const auto& user : users) {
    SCOPED_TRACE(user.who);
    const std::string before = "before-" + std::to_string(round), after = "after-" + std::to_string(round);
    ++round;
    Device("paper 1 2");
    std::map<std::string, bool> seen;
    std::mutex guard;
    std::atomic<bool> scanning{true};
    std::thread lister([&] {
      while (scanning.load()) ListSharedMemory(seen, guard);
    });
    const std::uint32_t first = Scan(before);
    scanning = false;
    lister.join();
    ASSERT_EQ(first, 0u);

    Device("paper 1 2");
    const std::vector<std::uint32_t> sheets = TraySheets();
    ASSERT_EQ(sheets.size(), 2u);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    platform::testing::NotePipe stop;
    platform::testing::ChildProcess meddler([&] {
      ::close(pipe_fds[0]);
      stop.close_writer();
      return Meddle(user.uid, user.gid, seen, emulator::wire::socket_path(root().run_dir()), stop, pipe_fds[1]);
    });
    ::close(pipe_fds[1]);
    const std::uint32_t second = Scan(after);
    stop.close_writer();
    Meddled did;
    const bool told = ::read(pipe_fds[0], &did, sizeof did) == static_cast<ssize_t>(sizeof did);
    ::close(pipe_fds[0]);
    EXPECT_EQ(meddler.wait(), 0);
    ASSERT_TRUE(told);
    EXPECT_EQ(second, 0u);
    ExpectPagesOf(after, sheets);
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

// How a stranger fills /dev/shm: every byte of its room, or every file it
// may hold (each empty).
enum class Fill { kSpace, kFiles };

// As user `stranger`, fills /dev/shm as `how` says; the filler's own names
// are filler*.
int FillSharedMemory(uid_t stranger, Fill how) {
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

TEST_P(SharedMemoryStrangers, ASharedMemoryAnotherUserFilledStopsTheJobBeforeASheetAndSaysSo) {
  for (const auto& [fill, name] : {std::pair{Fill::kSpace, "space"}, std::pair{Fill::kFiles, "files"}}) {
    SCOPED_TRACE(name);
    Device("paper 1 2");
    const std::vector<std::uint32_t> tray = TraySheets();
    ASSERT_EQ(tray.size(), 2u);
    const uid_t stranger = Stranger();
    platform::testing::ChildProcess filler([&, how = fill] { return FillSharedMemory(stranger, how); });
    ASSERT_EQ(filler.wait(), 0);

    std::vector<std::string> arguments = Road();
    for (const char* a : {"--source", "duplex", "--output"}) arguments.push_back(a);
    arguments.push_back(Output(std::string("full-") + name).string());
    FrontEnd job(arguments);
    const std::optional<std::uint32_t> code = job.WaitForExit(300s);
    ASSERT_TRUE(code);
    // Not busy's status, and the cause on the last line.
    EXPECT_EQ(*code, 7u) << job.Text();
    EXPECT_NE(job.LastLine().find("no room in /dev/shm"), std::string::npos) << job.Text();
    EXPECT_EQ(job.LastLine().find("busy"), std::string::npos) << job.Text();
    EXPECT_EQ(TraySheets(), tray) << "a sheet was fed";

    // Room again: the next job scans.
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
      if (entry.path().filename().string().rfind("filler", 0) == 0) fs::remove(entry.path());
    }
    ASSERT_EQ(Scan(std::string("next-") + name), 0u);
    ExpectPagesOf(std::string("next-") + name, tray);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, SharedMemoryStrangers, ::testing::Values("adapter", "hal"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
