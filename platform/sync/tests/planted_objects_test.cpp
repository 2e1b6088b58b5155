// Names another local user plants in /dev/shm: whatever their shape, no
// program of this user creates, opens for writing, follows or deletes
// anything for them, and the sweeps do not even open them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/process/unique_fd.h"
#include "platform/sync/kernel_objects.h"
#include "platform/sync/named_store.h"
#include "platform/sync/object_name.h"
#include "platform/sync/tests/child_process.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A named object's first bytes as the store writes them: magic, version,
// type, key length, payload offset and size, key, root length, root.
std::vector<char> object_header(const std::string& key, const std::string& root) {
  std::vector<char> bytes(4096, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  auto put64 = [&](std::size_t at, std::uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); };
  put32(0, 0x4F4B3944);
  put32(4, 1);
  put32(8, 1);
  put32(12, static_cast<std::uint32_t>(key.size()));
  put64(16, 2048);
  put64(24, 64);
  std::memcpy(bytes.data() + 32, key.data(), key.size());
  put32(32 + 1200, static_cast<std::uint32_t>(root.size()));
  std::memcpy(bytes.data() + 32 + 1200 + 4, root.data(), root.size());
  return bytes;
}

class PlantedObjects : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a second local user";
    const passwd* nobody = ::getpwnam("nobody");
    stranger_ = nobody != nullptr ? nobody->pw_uid : 65534;
    // Folders of the superuser the stranger may not write: one a planted
    // header names as its root, one a planted link points into.
    victim_ = root().directory().parent_path() / (root().directory().filename().string() + "-victim");
    fs::create_directories(victim_);
    ::chmod(victim_.c_str(), 0700);
    target_ = victim_ / "precious";
    std::ofstream(target_) << "keep";
    ::chmod(target_.c_str(), 0600);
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
      const std::vector<char> header = object_header(key, victim_text);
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
  fs::path victim_;
  fs::path target_;
  std::variant<sync_detail::ObjectName, Win32Error> parsed_;
  std::vector<std::string> planted_;
};

// What a program of this user does with them, in a process with a /dev/shm
// of its own (no other program on this machine meets the planted names);
// every fault found is written to `report`.
void use_the_machine(const MachineRoot& root, const fs::path& victim, const fs::path& target,
                     const std::vector<std::string>& planted_names, std::string& report) {
  auto fault = [&](const std::string& text) { report += text + "\n"; };
  struct stat target_before{};
  if (::stat(target.c_str(), &target_before) != 0) fault("no target");
  // Every open, change and removal of a file in /dev/shm is seen here.
  UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch.valid() || ::inotify_add_watch(watch.get(), "/dev/shm", IN_OPEN | IN_MODIFY | IN_DELETE) < 0)
    fault("no watch");

  // A program's start and its work: the whole sweep, new names (with their
  // bounded sweeps), the planted name of an object of its own.
  sync_detail::sweep_stale_named_objects();
  for (int i = 0; i < 40; ++i)
    if (!Event::create(EventReset::kManual, false, "Global\\Own" + std::to_string(i)).ok()) fault("own object failed");
  if (Event::create(EventReset::kManual, false, "Global\\Shared").error != kErrorAccessDenied)
    fault("a stranger's object was taken for this root's");
  if (Event::open("Global\\Shared").ok()) fault("a stranger's object was opened");
  sync_detail::sweep_orphaned_objects(root);
  sync_detail::sweep_stale_named_objects();

  const std::set<std::string> planted(planted_names.begin(), planted_names.end());
  alignas(inotify_event) char buffer[64 * 1024];
  ssize_t n;
  while ((n = ::read(watch.get(), buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->len > 0 && planted.count(event->name) != 0) fault(std::string("touched ") + event->name);
      p += sizeof(inotify_event) + event->len;
    }
  }
  for (const std::string& name : planted_names) {
    struct stat st{};
    if (::lstat(("/dev/shm/" + name).c_str(), &st) != 0) fault(name + " was deleted");
  }
  if (fs::exists(victim / "run")) fault("a folder was made in a root only named by a stranger");
  struct stat target_after{};
  if (::stat(target.c_str(), &target_after) != 0 || target_after.st_mtime != target_before.st_mtime ||
      target_after.st_uid != 0 || target_after.st_size != target_before.st_size)
    fault("the linked file changed");
}

TEST_F(PlantedObjects, NoProgramMakesOpensFollowsOrDeletesAnythingForThem) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd report_in(pipe_fds[0]);
  UniqueFd report_out(pipe_fds[1]);
  testing::ChildProcess isolated([&] {
    // A /dev/shm of this process's own: a planted pipe or link must not
    // reach other programs that run on this machine meanwhile.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
      return 77;
    plant();
    std::string report;
    use_the_machine(root(), victim_, target_, planted_, report);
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

}  // namespace
}  // namespace platform
