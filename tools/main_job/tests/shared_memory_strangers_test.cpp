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
#include <signal.h>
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
#include "tools/main_job/tests/meddling_user.h"
#include "tools/main_job/tests/own_shared_memory.h"

namespace {

using namespace mainjob::testing;
using namespace std::chrono_literals;

class SharedMemoryStrangers : public InOwnSharedMemory<MainJobRun>, public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    StopTheMachine();
    InOwnSharedMemory::TearDown();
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
};

TEST_P(SharedMemoryStrangers, EmptyFilesAtEveryNameAScanUsedStopNoLaterScan) {
  // A scan, with /dev/shm listed all along.
  Device("paper 1 2");
  std::map<std::string, bool> seen;
  std::mutex guard;
  std::atomic<bool> scanning{true};
  std::thread lister([&] {
    while (scanning.load()) meddling::ListSharedMemory(seen, guard);
  });
  const std::uint32_t first = Scan("first");
  scanning = false;
  lister.join();
  ASSERT_EQ(first, 0u);
  meddling::ListSharedMemory(seen, guard);
  ASSERT_FALSE(seen.empty());

  // The machine restarts: none of its programs runs and /dev/shm is empty.
  // The stranger takes every name first: a folder of its own where a folder
  // was, an empty file at every other name.
  StopTheMachine();
  for (const auto& entry : fs::directory_iterator("/dev/shm")) fs::remove_all(entry.path());
  const uid_t stranger = meddling::Nobody();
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

// Another local user, a stranger or a member of the root's group (as users
// sharing a primary group are), plants files at the names of the root's
// objects, writes into the objects during a scan and connects to the device
// host: the owner's scans scan, and none of it reached the root's objects.
TEST_P(SharedMemoryStrangers, AnotherUserOfTheRootsGroupOrNoneStopsNoScan) {
  ExpectNoMeddlingStopsAScan(
      emulator::wire::socket_path(root().run_dir()),
      [&](const std::string& folder) {
        Device("paper 1 2");
        return Scan(folder);
      },
      [&](const std::string& folder) {
        Device("paper 1 2");
        const std::vector<std::uint32_t> sheets = TraySheets();
        EXPECT_EQ(sheets.size(), 2u);
        const std::uint32_t code = Scan(folder);
        ExpectPagesOf(folder, sheets);
        return code;
      });
}

TEST_P(SharedMemoryStrangers, ASharedMemoryAnotherUserFilledStopsTheJobBeforeASheetAndSaysSo) {
  for (const auto& [fill, name] : {std::pair{Fill::kSpace, "space"}, std::pair{Fill::kFiles, "files"}}) {
    SCOPED_TRACE(name);
    Device("paper 1 2");
    const std::vector<std::uint32_t> tray = TraySheets();
    ASSERT_EQ(tray.size(), 2u);
    const uid_t stranger = meddling::Nobody();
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
    EmptySharedMemory();
    ASSERT_EQ(Scan(std::string("next-") + name), 0u);
    ExpectPagesOf(std::string("next-") + name, tray);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, SharedMemoryStrangers, ::testing::Values("adapter", "hal"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
