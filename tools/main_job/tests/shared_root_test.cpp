// Two local users of one group on one machine root, the root's owner and a
// member of its group, as an older README told them to share it (the root
// made group-writable). A root is never shared: the owner's programs refuse
// a root others may write until it is the owner's alone again; the member's
// programs refuse it, the database and the device host's socket refuse the
// member, and what the member planted while the root was open is refused
// too, never read: nothing of the member's reaches the owner's scanner.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "emulator/host/protocol.h"
#include "emulator/tests/host_process.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"

namespace {

using namespace mainjob::testing;
using namespace std::chrono_literals;

constexpr gid_t kGroup = 4240;   // the group the two users share
constexpr uid_t kMember = 4241;  // the owner's fellow member

// What a program run as the member said, and its exit code (-1: no end).
struct Said {
  int code = -1;
  std::string text;
};

// Runs `arguments` as the member, in the shared group alone.
Said AsMember(const std::vector<std::string>& arguments) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kMember) != 0) ::_exit(120);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  ::close(pipe_fds[1]);
  Said said;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.text.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) said.code = WEXITSTATUS(status);
  return said;
}

// As the member, in a child: 0 when `act` was refused as it should be.
int MemberRefused(const std::function<bool()>& refused) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kMember) != 0) ::_exit(120);
    ::_exit(refused() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the device host at `socket` refuses a caller: the connection is
// refused, or closed unserved.
bool HostRefuses(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return errno == EACCES;
  }
  // The host closes a caller it does not serve; one it serves waits for a request.
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  char byte;
  const bool closed = ::recv(fd, &byte, 1, 0) == 0;
  ::close(fd);
  return closed;
}

using TwoUsersOfOneGroup = MainJobRun;

TEST_F(TwoUsersOfOneGroup, NothingOfTheMembersReachesTheOwnersScanner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as two local users";
  const fs::path directory = root().directory();
  ASSERT_EQ(::chown(directory.c_str(), static_cast<uid_t>(-1), kGroup), 0);
  // Everything above the root lets the member reach it.
  for (fs::path above = directory.parent_path(); above != above.root_path(); above = above.parent_path()) {
    struct stat st{};
    ASSERT_EQ(::stat(above.c_str(), &st), 0);
    if ((st.st_mode & S_IXOTH) == 0) ::chmod(above.c_str(), st.st_mode | S_IXOTH);
  }
  const std::vector<std::string> scan = {"--source", "duplex", "--mode", "gray", "--resolution", "100", "--output"};
  const auto scan_into = [&](const std::string& folder) {
    std::vector<std::string> arguments = scan;
    arguments.push_back(Output(folder).string());
    return arguments;
  };
  // A scan of the owner's refused before it feeds: its last line.
  const auto refused = [&](const std::string& folder) {
    FrontEnd job(scan_into(folder));
    const std::optional<std::uint32_t> code = job.WaitForExit(120s);
    EXPECT_EQ(code, std::optional<std::uint32_t>(1)) << job.Text();
    return job.LastLine();
  };
  Device("paper 1 1");
  ASSERT_EQ(Run(scan_into("first")), 0u);
  // After a scan, the machine's folders in the root are the owner's alone.
  for (const char* folder : {"drive_c", "run", "emulator"}) {
    EXPECT_EQ(fs::symlink_status(directory / folder).permissions(), fs::perms::owner_all) << folder;
  }
  Device("paper 1 1");
  const std::vector<std::uint32_t> tray = TraySheets();
  const std::string refused_root =
      "the machine root's folder " + directory.string() + " belongs to user 0, not to this user (4241): refused";

  // The root opened to the group, as the older README said: the owner's scan
  // is refused, saying how to make the root whole again.
  ASSERT_EQ(::chmod(directory.c_str(), 0770), 0);
  EXPECT_EQ(refused("while-open"), "dune9x-scan: the machine root's folder " + directory.string() +
                                      " is writable by other users (mode 0770): refused; a machine root is its "
                                      "owner's alone (chmod 700 " + directory.string() + ")");
  // The member's scan, listing and unplug are refused, naming the root.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{DUNE9X_SCAN_PATH, "--output", "/tmp"}, {DUNE9X_SCAN_PATH, "--list"},
        {DUNE9X_DEVCTL_PATH, "detach", "1"}}) {
    SCOPED_TRACE(arguments[1]);
    const Said said = AsMember(arguments);
    EXPECT_NE(said.code, 0) << said.text;
    EXPECT_NE(said.text.find(refused_root), std::string::npos) << said.text;
  }
  // The database, and the device host, also with its folder opened by hand.
  const fs::path socket = emulator::wire::socket_path(root().run_dir());
  ASSERT_GT(emulator::testing::host_pid(root().run_dir()), 0) << "the device host is not running";
  EXPECT_EQ(MemberRefused([&] { return ::open(root().machine_db().c_str(), O_RDWR) < 0 && errno == EACCES; }), 0);
  EXPECT_EQ(MemberRefused([&] { return HostRefuses(socket); }), 0) << "the run folder let the member in";
  ASSERT_EQ(::chmod(root().run_dir().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  EXPECT_EQ(MemberRefused([&] { return HostRefuses(socket); }), 0) << "the device host served the member";
  ASSERT_EQ(::chmod(root().run_dir().c_str(), 0700), 0);

  // What the member may still do in a root open to the group: put a file of
  // theirs where SQLite would read the machine's state from.
  const fs::path wal = root().machine_db().string() + "-wal";
  EXPECT_EQ(MemberRefused([&] {
              ::unlink(wal.c_str());
              const int fd = ::open(wal.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
              return fd >= 0 && ::close(fd) == 0;
            }),
            0);

  // The owner's alone again: the planted file is refused, never read, until
  // it is gone; then the owner's scanner scans, its paper as it was.
  ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
  EXPECT_EQ(refused("planted"),
            "dune9x-scan: the machine database's file " + wal.string() + " is not this user's own file: refused");
  fs::remove(wal);
  EXPECT_EQ(TraySheets(), tray) << "a sheet was fed, or the scanner is gone";
  ASSERT_EQ(Run(scan_into("after")), 0u);
  EXPECT_TRUE(fs::is_regular_file(Output("after") / "page-001-back.png"));
  EXPECT_TRUE(TraySheets().empty());
}

}  // namespace
