// The whole road's installation kept from one job to the next: a job finds
// the road this build installed complete and as it stands, and installs
// nothing again. Whatever another program changed of it (a placed module, a
// class, the service, the device values, the record), a changed build, and
// an installation that failed (a read-only folder) or was killed half-way
// make the next job install it again; every job scans.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modules/progress_view/prgsview_interfaces.h"
#include "platform/com/class_registry.h"
#include "platform/files/path_mapping.h"
#include "platform/process/liveness.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_database.h"
#include "tools/main_job/hal_road_install.h"
#include "tools/main_job/hal_road_record.h"
#include "tools/main_job/placed_copy.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"

namespace {

using namespace mainjob::testing;
using namespace std::chrono_literals;

constexpr const char* kClassKeyIndex = "0000";
constexpr const char* kDriverKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0000";

class HalRoadReuse : public MainJobRun {
 protected:
  // One gray simplex sheet along the whole road: its exit code.
  std::uint32_t Scan(const std::string& name) {
    Device("paper 1 1");
    const fs::path output = Output(name);
    const std::uint32_t code =
        Run({"--road", "hal", "--source", "simplex", "--mode", "gray", "--output", output.string()});
    if (code == 0) {
      EXPECT_TRUE(fs::exists(output / PageName(1, false))) << name;
    }
    return code;
  }
  // The identities of the files the road's installation placed.
  std::string Placed() const { return mainjob::HalRoadPlaced(root(), {"", "", kClassKeyIndex}); }
  fs::path Host(const std::string& windows_path) const {
    return platform::map_windows_path(windows_path, root()).host();
  }
  // Another program's copy of a placed file put in its place.
  void ReplaceByACopy(const std::string& windows_path) const {
    const fs::path placed = Host(windows_path), copy = placed.string() + ".another";
    fs::copy_file(placed, copy);
    fs::rename(copy, placed);
  }
  static void SetDeviceValue(const char* name, const std::string& value) {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .open(kDriverKey, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.set_string(name, value), platform::kErrorSuccess);
  }
  static std::string DeviceValue(const char* name) {
    return platform::read_string_or(platform::RootKey::LocalMachine, kDriverKey, name, "");
  }
};

// Each change is made before a job; the job scans, and installs the road
// again exactly when the change asks for it.
TEST_F(HalRoadReuse, AJobInstallsAgainOnlyWhatIsNoLongerAsTheBuildInstalledIt) {
  ASSERT_EQ(Scan("first"), 0u);
  ASSERT_TRUE(mainjob::StoredHalRoadRecord());
  std::string serial;
  struct Change {
    const char* name;
    std::function<void()> make;
    bool installs;
  };
  const Change changes[] = {
      {"nothing changed", [] {}, false},
      {"a placed module replaced by another copy", [&] { ReplaceByACopy(mainjob::kHalRoadModules[1].windows_path); },
       true},
      {"the progress view's class taken back",
       [] { platform::unregister_class(progress_view::CLSID_MRVPrgsView, mainjob::kHalRoadModules[2].view); }, true},
      {"the HAL service deleted", [] { platform::delete_service(mainjob::HalServiceName(kClassKeyIndex)); }, true},
      {"another serial number in the device values",
       [&] {
         serial = DeviceValue("SerialNumber");
         SetDeviceValue("SerialNumber", "ANOTHER");
       },
       true},
      {"the record removed", [] { mainjob::ForgetHalRoad(); }, true},
      {"nothing changed since the last installation", [] {}, false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const std::string before = Placed();
    change.make();
    ASSERT_EQ(Scan(std::string("after-") + std::to_string(&change - changes)), 0u);
    EXPECT_EQ(Placed() != before, change.installs);
    EXPECT_TRUE(mainjob::StoredHalRoadRecord());
  }
  EXPECT_FALSE(serial.empty());
  EXPECT_EQ(DeviceValue("SerialNumber"), serial);
}

// A build is known by its files' identities: a new link of a built file, one
// written again in place or of another size is another build; a file that
// cannot be read matches no record.
TEST(HalRoadBuild, AChangedBuiltFileIsAnotherBuild) {
  const fs::path folder = fs::temp_directory_path() / ("hal-road-build-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const mainjob::HalRoadFiles files{(folder / "hal").string(), (folder / "memmgr").string(),
                                    (folder / "inproc").string(), (folder / "view").string()};
  for (const std::string* file : {&files.hal_program, &files.memmgr, &files.inproc, &files.progress_view}) {
    std::ofstream(*file) << "built";
  }
  const mainjob::HalRoadScanner scanner{"\\\\?\\usb#vid_e7a2&pid_04dd#S1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", "S1"};
  const std::string built = mainjob::HalRoadBuild(files, scanner);
  EXPECT_EQ(mainjob::HalRoadBuild(files, scanner), built);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"linked anew", [&] {
         std::ofstream(files.inproc + ".new") << "built";
         fs::rename(files.inproc + ".new", files.inproc);
       }},
      {"written again in place", [&] {
         const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 60, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, files.hal_program.c_str(), later, 0), 0);
       }},
      {"grown", [&] { std::ofstream(files.progress_view, std::ios::app) << "more"; }},
  };
  std::string last = built;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const std::string now = mainjob::HalRoadBuild(files, scanner);
    EXPECT_NE(now, last);
    last = now;
  }
  EXPECT_NE(mainjob::HalRoadBuild(files, {scanner.symbolic_name, "S2"}), last);
  fs::remove(files.memmgr);
  EXPECT_EQ(mainjob::FileIdentity(files.memmgr), "");
  fs::remove_all(folder);
}

class PlacedCopy : public platform::testing::MachineRootTest {
 protected:
  static std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& path, const std::string& bytes) {
    const fs::path written = path.string() + ".written";
    std::ofstream(written, std::ios::binary) << bytes;
    fs::rename(written, path);
  }
};

// A built file is copied again exactly when the build or the placed copy is
// no longer what the record says; the copy always holds the build's bytes.
TEST_F(PlacedCopy, AFileIsCopiedAgainOnlyWhenTheBuildOrTheCopyChanged) {
  const fs::path built = root().directory() / "built.so", target = root().directory() / "drive_c" / "PLACED.DLL";
  Write(built, "first build");
  mainjob::PlaceCopy(built, target);
  struct Change {
    const char* name;
    std::function<void()> make;
    bool copies;
  };
  const Change changes[] = {
      {"nothing changed", [] {}, false},
      {"a new build", [&] { Write(built, "second build"); }, true},
      {"the copy replaced by another program", [&] { Write(target, "another program's"); }, true},
      {"the copy written again in place",
       [&] {
         std::ofstream(target, std::ios::binary | std::ios::in | std::ios::out) << "SECOND";
       },
       true},
      {"nothing changed since", [] {}, false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.make();
    const std::string before = mainjob::FileIdentity(target);
    mainjob::PlaceCopy(built, target);
    EXPECT_EQ(mainjob::FileIdentity(target) != before, change.copies);
    EXPECT_EQ(Bytes(target), Bytes(built));
  }
}

// This process in a mount namespace of its own, and `folder` read-only in
// it: empty, or why not (skip).
std::string MountReadOnly(const fs::path& folder) {
  if (::geteuid() != 0) return "needs the superuser to mount";
  static const bool isolated =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!isolated) return std::string("no mount namespace of its own: ") + std::strerror(errno);
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return std::string("no read-only bind mount here: ") + std::strerror(errno);
  }
  return {};
}

// An installation that cannot place a module (its folder read-only) fails
// the job before a sheet is fed, naming the file, and leaves no record; the
// next job installs the road whole and scans.
TEST_F(HalRoadReuse, AFailedInstallationIsNotTakenForDone) {
  ASSERT_EQ(Scan("first"), 0u);
  ReplaceByACopy(mainjob::kHalRoadModules[1].windows_path);
  const std::string memmgr = mainjob::kHalRoadModules[0].windows_path;
  const std::string placed_memmgr = mainjob::FileIdentity(Host(memmgr));
  const fs::path folder = Host(memmgr).parent_path();
  {
    if (const std::string why = MountReadOnly(folder); !why.empty()) GTEST_SKIP() << why;
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    Device("paper 1 1");
    const std::vector<std::uint32_t> tray = TraySheets();
    FrontEnd job({"--road", "hal", "--output", Output("refused").string()});
    const std::optional<std::uint32_t> code = job.WaitForExit(120s);
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0u) << job.Text();
    EXPECT_NE(job.LastLine().find("MRVMemMgr.dll"), std::string::npos) << job.Text();
    EXPECT_EQ(TraySheets(), tray);
    EXPECT_FALSE(mainjob::StoredHalRoadRecord());
  }
  ASSERT_EQ(Scan("next"), 0u);
  EXPECT_NE(mainjob::FileIdentity(Host(memmgr)), placed_memmgr);
  EXPECT_TRUE(mainjob::StoredHalRoadRecord());
}

// The processes that run the program at `path`.
std::vector<platform::ProcessId> Running(const fs::path& path) {
  std::vector<platform::ProcessId> running;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path() / "exe", unreadable) != path) continue;
    running.push_back(static_cast<platform::ProcessId>(std::stoul(entry.path().filename().string())));
  }
  return running;
}

// A job killed once the HAL copy is replaced (its registration to come)
// leaves no record; the next job installs the road whole and scans.
TEST_F(HalRoadReuse, AnInstallationKilledHalfWayIsNotTakenForDone) {
  ASSERT_EQ(Scan("first"), 0u);
  ReplaceByACopy(mainjob::kHalRoadModules[1].windows_path);
  const std::string view = mainjob::kHalRoadModules[2].windows_path;
  const std::string placed_view = mainjob::FileIdentity(Host(view));
  const fs::path program = Host(mainjob::HalProgramPath(kClassKeyIndex));
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, program.parent_path().c_str(), IN_MOVED_TO), 0);
  Device("paper 1 1");
  {
    FrontEnd job({"--road", "hal", "--output", Output("killed").string()});
    bool replaced = false;
    for (const auto deadline = FrontEnd::Clock::now() + 120s; !replaced && FrontEnd::Clock::now() < deadline;) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 1000) <= 0) continue;
      alignas(inotify_event) char events[4096];
      const ssize_t got = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && program.filename() == event->name) replaced = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::close(watch);
    ASSERT_TRUE(replaced) << job.Text();
    ASSERT_EQ(::kill(job.pid(), SIGKILL), 0);
    ASSERT_TRUE(job.WaitForExit(60s));
  }
  EXPECT_FALSE(mainjob::StoredHalRoadRecord());
  // Its registration, left without the job, ends by itself.
  for (const platform::ProcessId left : Running(program)) {
    if (std::optional<platform::ProcessWatch> process = platform::ProcessWatch::open(left)) {
      EXPECT_EQ(process->wait(60000), platform::WaitResult::Signaled) << "the killed job's HAL registration stays";
    }
  }
  ASSERT_EQ(Scan("next"), 0u);
  EXPECT_NE(mainjob::FileIdentity(Host(view)), placed_view);
  EXPECT_TRUE(mainjob::StoredHalRoadRecord());
}

// A copy that cannot be placed (its folder read-only) fails and leaves the
// copy before it; once the folder can be written, the next job copies.
TEST_F(PlacedCopy, ACopyThatCannotBePlacedIsCopiedByTheNextJob) {
  const fs::path folder = root().directory() / "drive_c" / "System";
  fs::create_directories(folder);
  const fs::path built = root().directory() / "built.so", target = folder / "PLACED.DLL";
  Write(built, "first build");
  mainjob::PlaceCopy(built, target);
  Write(built, "second build");
  {
    if (const std::string why = MountReadOnly(folder); !why.empty()) GTEST_SKIP() << why;
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    EXPECT_THROW(mainjob::PlaceCopy(built, target), fs::filesystem_error);
    EXPECT_EQ(Bytes(target), "first build");
  }
  mainjob::PlaceCopy(built, target);
  EXPECT_EQ(Bytes(target), "second build");
}

}  // namespace
