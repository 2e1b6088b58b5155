/*
 * Checks that several processes can write one INI file at once without losing entries, and that a
 * reader meanwhile sees only complete files. Each test forks children that wait at a Gate, a pipe
 * used only for its end of file, so that they start together. The children report through exit
 * codes, which the parent collects with exit_code, because a failed gtest check in a forked child
 * would not reach the parent's results.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files/ini_document.h"
#include "platform/files/ini_file.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/case_fold.h"

namespace platform {
namespace {

using testing::MachineRootTest;

constexpr const char* kFile = "C:\\ProgramData\\Kestrelon\\DeviceSettings.set";
constexpr int kWriters = 4;
constexpr int kKeysPerWriter = 25;

// A pipe whose write end, once closed in every process, wakes every process
// reading it. A forked child drops its inherited write end before it waits.
class Gate {
 public:
  Gate() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Gate() {
    close_read();
    open_gate();
  }
  // No byte is ever written: read returns 0 once the last write end is closed. The caller's own
  // end must go first, or it would wait for itself. With four waiting writers, all four and the
  // parent have to let go, so nobody starts before everyone has arrived.
  void wait() {
    open_gate();
    char byte;
    while (::read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // A zero timeout makes this a look, not a wait. A closed write end shows up as a hang-up, which
  // poll reports even when only POLLIN was asked for.
  bool is_open() {
    open_gate();
    pollfd p{fds_[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // Setting -1 makes repeated calls harmless; is_open() comes through here on every turn of the
  // reader's loop.
  void open_gate() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  void close_read() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

pid_t spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit keeps the child from returning into the test and running the cleanup that belongs to the
  // parent.
  if (pid == 0) ::_exit(body());
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // Death by a signal becomes 128 plus its number, such as 137 for SIGKILL, so a crashed child
  // never passes for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class IniConcurrencyTest : public MachineRootTest {
 protected:
  void SetUp() override { ASSERT_EQ(create_windows_directories("C:\\ProgramData\\Kestrelon", root()), kErrorSuccess); }
};

TEST_F(IniConcurrencyTest, WritersInSeveralProcessesLoseNothing) {
  Gate start;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(spawn([&, w] {
      start.wait();
      // Each writer spells the file differently; they still meet in one file.
      IniFile file(w % 2 == 0 ? kFile : "c:\\programdata\\KESTRELON\\devicesettings.SET");
      for (int k = 0; k < kKeysPerWriter; ++k) {
        const std::string key = "W" + std::to_string(w) + "K" + std::to_string(k);
        // Values differ between writers, such as 2007 for W2K7, so a mixed-up entry would show.
        // Exit codes 1 and 2 tell which of the two writes failed.
        if (file.write_string("Shared", key, std::to_string(w * 1000 + k)) != kErrorSuccess) return 1;
        if (file.write_string("Own" + std::to_string(w), "Count", std::to_string(k + 1)) != kErrorSuccess) return 2;
      }
      return 0;
    }));
  }
  start.open_gate();
  for (pid_t pid : writers) EXPECT_EQ(exit_code(pid), 0);

  IniFile file(kFile);
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeysPerWriter; ++k) {
      const std::string key = "W" + std::to_string(w) + "K" + std::to_string(k);
      EXPECT_EQ(file.get_int("Shared", key, -1), static_cast<std::uint32_t>(w * 1000 + k)) << key;
    }
    EXPECT_EQ(file.get_int("Own" + std::to_string(w), "Count", -1), static_cast<std::uint32_t>(kKeysPerWriter));
  }
  EXPECT_EQ(file.key_names("Shared").size(), static_cast<std::size_t>(kWriters * kKeysPerWriter));
  // One section for each writer plus the common [Shared].
  EXPECT_EQ(file.section_names().size(), static_cast<std::size_t>(kWriters + 1));
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root().drive_c() / "ProgramData/Kestrelon")) {
    ++entries;
    // Whichever writer came first chose the case; there is one file either way.
    EXPECT_EQ(fold_case(entry.path().filename().string()), "DEVICESETTINGS.SET");
  }
  // A single entry also means that no helper file is left beside the settings.
  EXPECT_EQ(entries, 1u);
}

TEST_F(IniConcurrencyTest, ReadersNeverSeeAHalfWrittenFile) {
  // Written before any fork, so every complete state of the file contains it. A reader that misses
  // it has seen a partial file.
  IniFile(kFile).write_string("Shared", "Start", "1");
  Gate start;
  Gate writers_done;
  const pid_t reader = spawn([&] {
    start.wait();
    IniFile file(kFile);
    int reads = 0;
    // Reads until the writers are done, and at least a few times.
    while (!writers_done.is_open() || reads < 10) {
      Win32Error error = kErrorSuccess;
      IniDocument document = file.load(&error);
      if (error != kErrorSuccess) return 3;
      if (document.value("Shared", "Start") != "1") return 4;
      ++reads;
    }
    return 0;
  });
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w) {
    writers.push_back(spawn([&, w] {
      start.wait();
      IniFile file(kFile);
      for (int k = 0; k < kKeysPerWriter; ++k) {
        if (file.write_string("Shared", "R" + std::to_string(w) + "_" + std::to_string(k), std::string(200, 'v')) !=
            kErrorSuccess) {
          return 1;
        }
      }
      return 0;
    }));
  }
  start.open_gate();
  for (pid_t pid : writers) EXPECT_EQ(exit_code(pid), 0);
  // The reader loops until this gate opens, so it must come before waiting for the reader, and
  // after the writers so that reading spans all their writes.
  writers_done.open_gate();
  EXPECT_EQ(exit_code(reader), 0);
}

}  // namespace
}  // namespace platform
