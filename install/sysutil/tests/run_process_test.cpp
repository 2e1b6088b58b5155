// RunProcess with a real child: its argument vector and folder, full exit
// codes, start failures, and a child that outruns its time ended at 259.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "install/sysutil/run_process.h"
#include "platform/process/environment.h"
#include "platform/process/liveness.h"
#include "platform/process/process.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace sysutil {
namespace {

namespace fs = std::filesystem;

// Starts a real child program through RunProcess and RunNetCommand and judges the calls by what
// the child leaves behind: a record of its name, arguments and working folder, one per line, and a
// pid and a lock file beside it. The child learns the record's path from an environment variable,
// so setup has to set that before a test starts anything. The blank in the program's own name puts
// its quoting to the test in every run.
constexpr const char* kChild = "C:\\Tools\\Child Tool.exe";

class RunProcessTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    platform::testing::install_file(root(), TEST_CHILD_PROGRAM, kChild);
    fs::create_directories(root().directory() / "drive_c" / "Work");
    record_ = root().directory() / "child-record.txt";
    ASSERT_TRUE(platform::set_environment_variable("SYSUTIL_CHILD_RECORD", record_.string()));
  }
  // The variable belongs to the whole test process, so it is cleared before later tests start
  // children of their own.
  void TearDown() override { platform::set_environment_variable("SYSUTIL_CHILD_RECORD", std::nullopt); }
  std::vector<std::string> recorded() const {
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path record_;
};

TEST_F(RunProcessTest, ArgumentsReachTheChildAsTheyStand) {
  struct Case {
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {{}},
      {{"-x"}},
      {{"stop", "name with blanks", "\"quoted\"", "a;b|c", "$(touch pwned)", "*"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunProcess(kChild, "C:\\Work", c.arguments), 0u);
    std::vector<std::string> expected{"Child Tool.exe"};
    expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
    expected.push_back("cwd=" + (root().directory() / "drive_c" / "Work").string());
    // The whole file is compared, so a line left over from the previous case would fail this one.
    EXPECT_EQ(recorded(), expected);
  }
  // A shell would have run the "$(touch pwned)" argument in the working folder and left this file
  // there.
  EXPECT_FALSE(fs::exists(root().directory() / "drive_c" / "Work" / "pwned"));
}

TEST_F(RunProcessTest, ExitCodesComeBackWhole) {
  // A POSIX exit status keeps 8 bits: 256 would come back as 0 and 0xC0000005 as 5 if the code
  // travelled that way alone.
  for (std::uint32_t code : {0u, 1u, 255u, 256u, 0xC0000005u, 0xFFFFFFFFu}) {
    EXPECT_EQ(RunProcess(kChild, "C:\\Work", {"exit", std::to_string(code)}), code);
  }
}

TEST_F(RunProcessTest, StartFailuresGiveTheWindowsError) {
  // A start failure comes back through the same return value as an exit code, so the number by
  // itself does not tell the two apart.
  EXPECT_EQ(RunProcess("C:\\Tools\\Missing.exe", "C:\\Work", {}), platform::kErrorFileNotFound);
  EXPECT_NE(RunProcess(kChild, "C:\\No Such Folder", {}), 0u);
  EXPECT_NE(RunProcess("D:\\Tools\\Child.exe", "C:\\Work", {}), 0u);
  // With no record written, none of the three calls got as far as running the child.
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(RunProcessTest, ChildPastItsTimeIsEndedAndGives259) {
  EXPECT_EQ(RunProcess(kChild, "C:\\Work", {"hang"}, 300), platform::kStillActive);
  // The child held this lock for its whole life: free now means it is gone.
  const int lock = ::open((record_.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // LOCK_NB makes the call fail at once, instead of waiting, if a living child still holds the
  // lock.
  EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  ::close(lock);
  std::ifstream pid_file(record_.string() + ".pid");
  platform::ProcessId pid = 0;
  // The child may be ended before it has written its id, in which case there is nothing to check
  // here.
  if (pid_file >> pid) {
    EXPECT_FALSE(platform::is_process_alive(pid));
  }
}

TEST_F(RunProcessTest, NetCommandRunsTheSystemFoldersProgramWithoutAShell) {
  platform::testing::install_file(root(), TEST_CHILD_PROGRAM, "C:\\Windows\\System32\\net.exe");
  // The argument holds a quote, blanks and shell characters; it must arrive as one line of the
  // record, or the count of four below is off.
  EXPECT_EQ(RunNetCommand({"stop", "svc\" & del *"}), 0u);
  const std::vector<std::string> lines = recorded();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "net.exe");
  EXPECT_EQ(lines[1], "stop");
  EXPECT_EQ(lines[2], "svc\" & del *");
  EXPECT_EQ(lines[3], "cwd=" + (root().directory() / "drive_c" / "Windows" / "System32").string());
}

}  // namespace
}  // namespace sysutil
