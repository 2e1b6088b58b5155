// Names another local user plants in /dev/shm, and folders it makes first
// where programs might keep a machine: whatever their shape, no program of
// another user, the superuser's or an ordinary user's, creates, opens,
// follows or deletes anything for them, the sweeps do not even open them,
// and no name taken first stops a program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/process/unique_fd.h"
#include "platform/sync/kernel_objects.h"
#include "platform/sync/named_store.h"
#include "platform/sync/object_folder.h"
#include "platform/sync/object_name.h"
#include "platform/sync/tests/child_process.h"
#include "platform/sync/tests/own_shared_memory.h"
#include "platform/sync/tests/planted_header.h"
#include "platform/testing/build_in_view.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The local user the planted names' victim runs as: the superuser, and an
// ordinary user other than the one who plants them.
struct Victim {
  const char* user;
  uid_t fallback_uid;
};

void PrintTo(const Victim& victim, std::ostream* out) { *out << victim.user; }

class PlantedObjects : public testing::MachineRootTest, public ::testing::WithParamInterface<Victim> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a second local user";
    const passwd* nobody = ::getpwnam("nobody");
    stranger_ = nobody != nullptr ? nobody->pw_uid : 65534;
    const passwd* victim = ::getpwnam(GetParam().user);
    victim_uid_ = victim != nullptr ? victim->pw_uid : GetParam().fallback_uid;
    victim_gid_ = victim != nullptr ? victim->pw_gid : GetParam().fallback_uid;
    ASSERT_NE(victim_uid_, stranger_);
    // Folders of the victim the stranger may not write: one a planted
    // header names as its root, one a planted link points into.
    victim_ = root().directory().parent_path() / (root().directory().filename().string() + "-victim");
    fs::create_directories(victim_);
    ::chmod(victim_.c_str(), 0700);
    target_ = victim_ / "precious";
    std::ofstream(target_) << "keep";
    ::chmod(target_.c_str(), 0600);
    // The victim's own machine root and folders are the victim's.
    for (const fs::path& path : {root().directory(), victim_}) {
      ASSERT_EQ(::lchown(path.c_str(), victim_uid_, victim_gid_), 0);
      for (const auto& entry : fs::recursive_directory_iterator(path))
        ASSERT_EQ(::lchown(entry.path().c_str(), victim_uid_, victim_gid_), 0);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(victim_, ignored);
  }

  // The victim's machine as it was before /dev/shm was emptied (a restart):
  // its root records the folder its objects had. Runs as the victim.
  bool use_once() {
    testing::ChildProcess program([&] {
      if (victim_uid_ != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(victim_gid_) != 0 || ::setuid(victim_uid_) != 0))
        return 1;
      return testing::run_and_wait({PROGRAM_START, "Global\\Before"});
    });
    return program.wait() == 0;
  }

  // The stranger, in a process of its own, plants every shape of name: in
  // /dev/shm, and as the victim's folder, which it learned by listing
  // /dev/shm before the restart (a folder of its own with a header at the
  // name of one of the victim's objects and a link at another's).
  // Runs in the isolated child: a failure is its exit.
  void plant() {
    if (!use_once()) std::_Exit(6);
    const std::optional<std::string> recorded = sync_detail::recorded_object_folder(root());
    if (!recorded) std::_Exit(7);
    folder_ = *recorded;
    std::error_code ignored;
    fs::remove_all("/dev/shm/" + folder_, ignored);  // the restart
    const MachineRoot victim_root(victim_);
    const std::string theirs = sync_detail::object_folder_prefix(victim_root);
    const std::string mine = sync_detail::object_folder_prefix(root());
    auto name_of = [](const char* object) {
      return sync_detail::object_file_for(std::get<sync_detail::ObjectName>(sync_detail::parse_object_name(object)));
    };
    auto* parsed = std::get_if<sync_detail::ObjectName>(&(parsed_ = sync_detail::parse_object_name("Global\\Shared")));
    if (parsed == nullptr) std::_Exit(4);
    const std::string shared_file = name_of("Global\\Shared");
    const std::string linked_file = name_of("Global\\Own0");
    planted_ = {theirs + "header",  mine + shared_file, theirs + "huge",   "dune9x.truncated",
                theirs + "link",    mine + "link",      "dune9x.fifo",     "dune9x.folder",
                mine + "header",    folder_};
    inside_ = {shared_file, linked_file};
    const std::string victim_text = victim_.string();
    const std::string folder = folder_;
    const fs::path target = target_;
    const std::string key = parsed->key();
    testing::ChildProcess stranger([&] {
      if (::setgid(stranger_) != 0 || ::setuid(stranger_) != 0) return 1;
      auto write_file = [](const std::string& name, const std::vector<char>& bytes, off_t size) {
        const int fd = ::open(("/dev/shm/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return false;
        const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                        (size == 0 || ::ftruncate(fd, size) == 0);
        ::fchmod(fd, 0666);
        ::close(fd);
        return ok;
      };
      const std::vector<char> header = testing::planted_object_header(key, victim_text);
      bool ok = write_file(planted_[0], header, 0) && write_file(planted_[1], header, 0) &&
                write_file(planted_[2], header, off_t{1} << 30) &&
                write_file(planted_[3], std::vector<char>(10, 'x'), 0) &&
                ::symlink(target.c_str(), ("/dev/shm/" + planted_[4]).c_str()) == 0 &&
                ::symlink(target.c_str(), ("/dev/shm/" + planted_[5]).c_str()) == 0 &&
                ::mkfifo(("/dev/shm/" + planted_[6]).c_str(), 0666) == 0 &&
                ::mkdir(("/dev/shm/" + planted_[7]).c_str(), 0777) == 0 && write_file(planted_[8], header, 0) &&
                ::mkdir(("/dev/shm/" + folder).c_str(), 0777) == 0 && ::chmod(("/dev/shm/" + folder).c_str(), 0777) == 0 &&
                write_file(folder + "/" + inside_[0], header, 0) &&
                ::symlink(target.c_str(), ("/dev/shm/" + folder + "/" + inside_[1]).c_str()) == 0;
      return ok ? 0 : 2;
    });
    if (stranger.wait() != 0) std::_Exit(5);
  }

  uid_t stranger_ = 65534;
  uid_t victim_uid_ = 0;
  gid_t victim_gid_ = 0;
  fs::path victim_;
  fs::path target_;
  std::variant<sync_detail::ObjectName, Win32Error> parsed_;
  std::vector<std::string> planted_;
  // The victim's folder name the stranger took, and what it put inside.
  std::string folder_;
  std::vector<std::string> inside_;
};

// What a program of the victim does with them: it prepares its root, makes
// new names (with their bounded sweeps) and meets the planted name of an
// object of its own; then whole programs start (their first preparation of a
// root is a full sweep). Runs as the victim; every fault found is written to
// `report`.
void use_the_machine(const MachineRoot& root, const std::string& taken, uid_t uid, gid_t gid, int report) {
  std::string faults;
  auto fault = [&](const std::string& text) { faults += text + "\n"; };
  if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) fault("no victim");
  root.prepare();
  sync_detail::sweep_stale_named_objects();  // this process's first preparation may have run before
  for (int i = 0; i < 40; ++i)
    if (!Event::create(EventReset::kManual, false, "Global\\Own" + std::to_string(i)).ok()) fault("own object failed");
  // The stranger holds the folder the root recorded: passed over for one of
  // the machine's own, where no stranger's name can be.
  auto shared = Event::create(EventReset::kManual, false, "Global\\Shared");
  if (!shared.ok() || shared.already_existed) fault("a name a stranger took first stopped the root's object");
  if (!Event::open("Global\\Shared").ok()) fault("the root's own object was not found again");
  if (sync_detail::recorded_object_folder(root) == taken) fault("the stranger's folder is still the root's");
  sync_detail::sweep_orphaned_objects(root);
  sync_detail::sweep_stale_named_objects();
#ifdef SVCCTL_PROGRAM  // the x86 build has no command-line tools
  if (const int code = testing::run_and_wait({SVCCTL_PROGRAM, "query", "NoSuchService"}); code != 3)
    fault("dune9x-svcctl query ended " + std::to_string(code) + ", not 3 (no such service)");
#endif
  if (testing::run_and_wait({PROGRAM_START, "Global\\Started"}) != 0) fault("a program's start with a new name failed");
  if (testing::run_and_wait({PROGRAM_START}) != 0) fault("a program's start failed");
  if (!faults.empty() && ::write(report, faults.data(), faults.size()) < 0) std::_Exit(3);
}

// Every open, change and removal of a name in /dev/shm, of anything in the
// victim's folder and in the folder the stranger took, from when it is made.
class Watch {
 public:
  Watch(const fs::path& victim, const fs::path& taken) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    constexpr std::uint32_t kTouched = IN_OPEN | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
    shm_ = ::inotify_add_watch(fd_.get(), "/dev/shm", kTouched);
    victim_ = ::inotify_add_watch(fd_.get(), victim.c_str(), kTouched);
    taken_ = ::inotify_add_watch(fd_.get(), taken.c_str(), kTouched | IN_DONT_FOLLOW);
  }
  bool ok() const { return fd_.valid() && shm_ >= 0 && victim_ >= 0 && taken_ >= 0; }
  // What was touched of `planted`, and anything in the two folders.
  std::vector<std::string> touched(const std::set<std::string>& planted) const {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd_.get(), buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        const std::string name = event->len > 0 ? event->name : "";
        if (event->wd == victim_) names.push_back("the victim's folder " + name);
        if (event->wd == taken_) names.push_back("the stranger's folder " + name);
        if (event->wd == shm_ && planted.count(name) != 0) names.push_back(name);
        p += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  UniqueFd fd_;
  int shm_ = -1;
  int victim_ = -1;
  int taken_ = -1;
};

TEST_P(PlantedObjects, NoProgramMakesOpensFollowsOrDeletesAnythingForThem) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd report_in(pipe_fds[0]);
  UniqueFd report_out(pipe_fds[1]);
  testing::ChildProcess isolated([&] {
    // A /dev/shm of this process's own: a planted pipe or link must not
    // reach other programs that run on this machine meanwhile.
    if (!testing::use_own_shared_memory()) return 77;
    // The programs within the victim's reach wherever the build lies.
    const std::string failure = testing::BuildInView(BUILD_DIR).keep_for(victim_uid_, victim_gid_);
    if (!failure.empty()) return ::write(report_out.get(), failure.data(), failure.size()) < 0 ? 4 : 3;
    plant();
    std::string report;
    auto fault = [&](const std::string& text) { report += text + "\n"; };
    struct stat target_before{};
    if (::stat(target_.c_str(), &target_before) != 0) fault("no target");
    const Watch watch(victim_, "/dev/shm/" + folder_);
    if (!watch.ok()) fault("no watch");

    testing::ChildProcess program([&] {
      use_the_machine(root(), folder_, victim_uid_, victim_gid_, report_out.get());
      return 0;
    });
    if (const int code = program.wait(); code != 0) fault("the victim's program ended " + std::to_string(code));

    for (const std::string& name : watch.touched({planted_.begin(), planted_.end()})) fault("touched " + name);
    for (const std::string& name : planted_) {
      struct stat st{};
      if (::lstat(("/dev/shm/" + name).c_str(), &st) != 0) fault(name + " was deleted");
    }
    for (const std::string& name : inside_) {
      struct stat st{};
      if (::lstat(("/dev/shm/" + folder_ + "/" + name).c_str(), &st) != 0) fault(name + " in the stranger's folder was deleted");
    }
    if (fs::exists(victim_ / "run")) fault("a folder was made in a root only named by a stranger");
    struct stat target_after{};
    if (::stat(target_.c_str(), &target_after) != 0 || target_after.st_mtime != target_before.st_mtime ||
        target_after.st_uid != victim_uid_ || target_after.st_size != target_before.st_size)
      fault("the linked file changed");
    if (!report.empty() && ::write(report_out.get(), report.data(), report.size()) < 0) return 3;
    return report.empty() ? 0 : 2;
  });
  const int status = isolated.wait();
  report_out.reset();
  if (status == 77) GTEST_SKIP() << "no mount namespace of its own here";
  std::string report;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(report_in.get(), buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(report, "");
}

// Without HOME, a program's start never uses a folder another user can make
// first: the stranger makes the folder programs once fell back to
// (/tmp/.local/share/dune9x/machine) with links inside to the victim's own
// folder. The home comes from the user database; nothing the stranger made
// is used, followed or changed. /tmp and the victim's home are this test's
// own (tmpfs in its own mount namespace).
TEST_P(PlantedObjects, AHomelessStartNeverUsesAFolderAStrangerMadeFirst) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd report_in(pipe_fds[0]);
  UniqueFd report_out(pipe_fds[1]);
  const passwd* entry = ::getpwuid(victim_uid_);
  const std::string home = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
  if (home.size() < 2 || home[0] != '/') GTEST_SKIP() << GetParam().user << " has no home of its own";
  testing::ChildProcess isolated([&] {
    if (!testing::use_own_shared_memory()) return 77;
    // Taken before /tmp and the home are mounted over: a build there is
    // bound back, a build in a closed home opened to the victim.
    const testing::BuildInView build(BUILD_DIR);
    const std::string owner = "uid=" + std::to_string(victim_uid_) + ",gid=" + std::to_string(victim_gid_);
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0 ||
        ::mount("tmpfs", home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("mode=0755," + owner).c_str()) != 0)
      return 77;
    const std::string failure = build.keep_for(victim_uid_, victim_gid_);
    if (!failure.empty()) return ::write(report_out.get(), failure.data(), failure.size()) < 0 ? 4 : 3;
    const fs::path precious = "/tmp/precious";
    const fs::path fallback = "/tmp/.local/share/dune9x/machine";
    std::string report;
    auto fault = [&](const std::string& text) { report += text + "\n"; };
    fs::create_directories(precious);
    std::ofstream(precious / "file") << "keep";
    if (::chown(precious.c_str(), victim_uid_, victim_gid_) != 0 ||
        ::chown((precious / "file").c_str(), victim_uid_, victim_gid_) != 0 || ::chmod(precious.c_str(), 0700) != 0)
      return 3;
    testing::ChildProcess stranger([&] {
      if (::setgid(stranger_) != 0 || ::setuid(stranger_) != 0) return 1;
      std::error_code error;
      fs::create_directories(fallback, error);
      for (fs::path p = fallback; p != "/tmp"; p = p.parent_path()) ::chmod(p.c_str(), 0777);
      const bool ok = !error && ::symlink(precious.c_str(), (fallback / "run").c_str()) == 0 &&
                      ::symlink(precious.c_str(), (fallback / "drive_c").c_str()) == 0 &&
                      ::symlink((precious / "file").c_str(), (fallback / "machine.db").c_str()) == 0;
      return ok ? 0 : 2;
    });
    if (stranger.wait() != 0) return 4;
    struct stat before{};
    ::stat((precious / "file").c_str(), &before);
    const Watch watch(precious, fallback);
    if (!watch.ok()) fault("no watch");

    testing::ChildProcess program([&] {
      if (victim_uid_ != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(victim_gid_) != 0 || ::setuid(victim_uid_) != 0))
        return 1;
      for (const char* variable : {"HOME", "XDG_DATA_HOME", MachineRoot::kEnvironmentVariable}) ::unsetenv(variable);
      // The machine's set-up, then a program of it.
      if (testing::run_and_wait({PROGRAM_START, "--set-up"}) != 0) return 2;
      if (testing::run_and_wait({PROGRAM_START, "Global\\Homeless"}) != 0) return 2;
#ifdef SVCCTL_PROGRAM  // a tool that opens the machine's database
      if (testing::run_and_wait({SVCCTL_PROGRAM, "query", "NoSuchService"}) != 3) return 3;
#endif
      return 0;
    });
    if (const int code = program.wait(); code != 0) fault("the victim's program failed (" + std::to_string(code) + ")");
    for (const std::string& name : watch.touched({})) fault("touched " + name);
    struct stat after{};
    if (::stat((precious / "file").c_str(), &after) != 0 || after.st_mtime != before.st_mtime ||
        after.st_size != before.st_size || after.st_uid != victim_uid_)
      fault("the linked file changed");
    struct stat precious_status{};
    if (::stat(precious.c_str(), &precious_status) != 0 || (precious_status.st_mode & 0777) != 0700)
      fault("the linked folder's mode changed");
    for (const char* name : {"run", "drive_c", "machine.db"}) {
      if (!fs::is_symlink(fallback / name)) fault(std::string("the stranger's ") + name + " changed");
    }
    struct stat made{};
    const fs::path own = fs::path(home) / ".local/share/dune9x/machine";
    if (::lstat(own.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != victim_uid_)
      fault("no machine root of the victim's own in its home");
    if (!report.empty() && ::write(report_out.get(), report.data(), report.size()) < 0) return 3;
    return report.empty() ? 0 : 2;
  });
  const int status = isolated.wait();
  report_out.reset();
  if (status == 77) GTEST_SKIP() << "no mount namespace of its own here";
  std::string report;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(report_in.get(), buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(report, "");
}

INSTANTIATE_TEST_SUITE_P(EveryVictim, PlantedObjects,
                         ::testing::Values(Victim{"root", 0}, Victim{"daemon", 1}),
                         [](const ::testing::TestParamInfo<Victim>& info) { return std::string(info.param.user); });

}  // namespace
}  // namespace platform
