// Names another local user plants in /dev/shm: whatever their shape, no
// program of another user, the superuser's or an ordinary user's, creates,
// opens, follows or deletes anything for them, and the sweeps do not even
// open them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/process/unique_fd.h"
#include "platform/sync/kernel_objects.h"
#include "platform/sync/named_store.h"
#include "platform/sync/object_name.h"
#include "platform/sync/tests/child_process.h"
#include "platform/sync/tests/own_shared_memory.h"
#include "platform/sync/tests/planted_header.h"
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

// Whether that user may run `program`: a build inside a folder closed to
// other users is out of an ordinary victim's reach.
bool RunnableBy(uid_t uid, gid_t gid, const char* program) {
  testing::ChildProcess child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 1;
    return ::access(program, X_OK) == 0 ? 0 : 1;
  });
  return child.wait() == 0;
}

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
    if (!RunnableBy(victim_uid_, victim_gid_, PROGRAM_START)) {
      GTEST_SKIP() << GetParam().user << " may not run " << PROGRAM_START << ": a folder above it is closed";
    }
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

  // The stranger, in a process of its own, plants every shape of name.
  // Runs in the isolated child: a failure is its exit.
  void plant() {
    const MachineRoot victim_root(victim_);
    const std::string theirs = sync_detail::shm_prefix_for(victim_root);
    const std::string mine = sync_detail::shm_prefix_for(root());
    auto* parsed = std::get_if<sync_detail::ObjectName>(&(parsed_ = sync_detail::parse_object_name("Global\\Shared")));
    if (parsed == nullptr) std::_Exit(4);
    const std::string my_name = sync_detail::shm_name_for(root(), *parsed).substr(1);
    planted_ = {theirs + "header",  my_name,          theirs + "huge",   "dune9x.truncated",
                theirs + "link",    mine + "link",    "dune9x.fifo",     "dune9x.folder",
                mine + "header"};
    const std::string victim_text = victim_.string();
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
                ::mkdir(("/dev/shm/" + planted_[7]).c_str(), 0777) == 0 && write_file(planted_[8], header, 0);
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
};

// What a program of the victim does with them: it prepares its root, makes
// new names (with their bounded sweeps) and meets the planted name of an
// object of its own; then whole programs start (their first preparation of a
// root is a full sweep). Runs as the victim; every fault found is written to
// `report`.
void use_the_machine(const MachineRoot& root, uid_t uid, gid_t gid, int report) {
  std::string faults;
  auto fault = [&](const std::string& text) { faults += text + "\n"; };
  if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) fault("no victim");
  root.prepare();
  sync_detail::sweep_stale_named_objects();  // this process's first preparation may have run before
  for (int i = 0; i < 40; ++i)
    if (!Event::create(EventReset::kManual, false, "Global\\Own" + std::to_string(i)).ok()) fault("own object failed");
  if (Event::create(EventReset::kManual, false, "Global\\Shared").error != kErrorAccessDenied)
    fault("a stranger's object was taken for this root's");
  if (Event::open("Global\\Shared").ok()) fault("a stranger's object was opened");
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

// Every open, change and removal of a name in /dev/shm, and of anything in
// the victim's folder, from when it is made.
class Watch {
 public:
  Watch(const fs::path& victim) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    constexpr std::uint32_t kTouched = IN_OPEN | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
    shm_ = ::inotify_add_watch(fd_.get(), "/dev/shm", kTouched);
    victim_ = ::inotify_add_watch(fd_.get(), victim.c_str(), kTouched);
  }
  bool ok() const { return fd_.valid() && shm_ >= 0 && victim_ >= 0; }
  // What was touched of `planted`, and anything in the victim's folder.
  std::vector<std::string> touched(const std::set<std::string>& planted) const {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd_.get(), buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        const std::string name = event->len > 0 ? event->name : "";
        if (event->wd == victim_) names.push_back("the victim's folder " + name);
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
    plant();
    std::string report;
    auto fault = [&](const std::string& text) { report += text + "\n"; };
    struct stat target_before{};
    if (::stat(target_.c_str(), &target_before) != 0) fault("no target");
    const Watch watch(victim_);
    if (!watch.ok()) fault("no watch");

    testing::ChildProcess program([&] {
      use_the_machine(root(), victim_uid_, victim_gid_, report_out.get());
      return 0;
    });
    if (const int code = program.wait(); code != 0) fault("the victim's program ended " + std::to_string(code));

    for (const std::string& name : watch.touched({planted_.begin(), planted_.end()})) fault("touched " + name);
    for (const std::string& name : planted_) {
      struct stat st{};
      if (::lstat(("/dev/shm/" + name).c_str(), &st) != 0) fault(name + " was deleted");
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

INSTANTIATE_TEST_SUITE_P(EveryVictim, PlantedObjects,
                         ::testing::Values(Victim{"root", 0}, Victim{"daemon", 1}),
                         [](const ::testing::TestParamInfo<Victim>& info) { return std::string(info.param.user); });

}  // namespace
}  // namespace platform
