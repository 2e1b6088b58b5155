// A file held open by another process refuses deletes, moves and unshared
// opens until that process lets go, also by dying.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_handle.h"
#include "platform/files/file_operations.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"

extern char** environ;

namespace platform {
namespace {

// The holder program, started with a pipe on its standard input and output.
class Holder {
 public:
  // The holder gets the read end of one pipe as its input and the write end of the other as its
  // output, and this object keeps the opposite ends. File actions run in the child in the order
  // they were added.
  Holder(const std::string& path, const char* share) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // With its own copy of this write end left open, the holder would never see its input end, and
    // release() would wait forever.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv = {const_cast<char*>(FILE_HOLDER_PROGRAM), const_cast<char*>(path.c_str()),
                               const_cast<char*>(share), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, FILE_HOLDER_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed here by now, so line() meets end of file if the holder dies
    // without writing.
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Holder() {
    if (stdin_ >= 0) ::close(stdin_);
    ::close(stdout_);
    // release() and kill() set pid_ to -1 once they have waited. The check matters because
    // waitpid(-1) would wait for any child of the test program.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // The holder's first line ("held" or "error N"), waited for by reading it.
  std::string line() {
    // Reading blocks until the holder has reported, so a test that has seen "held" knows the file
    // is open before it tries anything. If output ends early, whatever came so far is returned,
    // possibly nothing.
    std::string text;
    char c;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  // Closing the pipe ends the holder's input, its sign to finish. The wait returns only when the
  // process is gone, so the next operation cannot race its exit.
  void release() {
    ::close(stdin_);
    stdin_ = -1;
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // SIGKILL leaves the holder no chance to close anything itself. Whatever frees the file has to
  // come from the process ending.
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

class FileSharingTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(create_windows_directories("C:\\Work", root()), kErrorSuccess);
    for (const char* name : {"C:\\Work\\held.dll", "C:\\Work\\other.dll"}) {
      // Opened with share 0, so the handle lives only inside the loop body and is gone before a
      // test starts.
      FileHandle file;
      ASSERT_EQ(FileHandle::open(name, kGenericWrite, 0, CreationDisposition::CreateNew, file), kErrorSuccess);
    }
  }
};

TEST_F(FileSharingTest, HeldFileRefusesUntilReleased) {
  Holder holder("C:\\Work\\held.dll", "read");
  ASSERT_EQ(holder.line(), "held");
  FileHandle reader;
  EXPECT_EQ(FileHandle::open("C:\\Work\\held.dll", kGenericRead, kFileShareRead, CreationDisposition::OpenExisting, reader),
            kErrorSuccess);  // sharing readers meet
  // Closed so that the refusals below can only come from the holder.
  reader.close();
  FileHandle writer;
  EXPECT_EQ(FileHandle::open("C:\\Work\\held.dll", kGenericWrite, 0, CreationDisposition::CreateAlways, writer),
            kErrorSharingViolation);
  EXPECT_EQ(delete_file("C:\\Work\\held.dll"), kErrorSharingViolation);
  // The held file is tried as the source of a move, then as the target of a move and of a copy.
  EXPECT_EQ(move_file("C:\\Work\\held.dll", "C:\\Work\\moved.dll", 0), kErrorSharingViolation);
  EXPECT_EQ(move_file("C:\\Work\\other.dll", "C:\\Work\\held.dll", kMoveFileReplaceExisting), kErrorSharingViolation);
  EXPECT_EQ(copy_file("C:\\Work\\other.dll", "C:\\Work\\held.dll", false), kErrorSharingViolation);
  holder.release();
  EXPECT_EQ(delete_file("C:\\Work\\held.dll"), kErrorSuccess);
}

TEST_F(FileSharingTest, ExclusiveHolderKeepsReadersOutAndDyingLetsGo) {
  Holder holder("C:\\Work\\held.dll", "none");
  ASSERT_EQ(holder.line(), "held");
  FileHandle reader;
  EXPECT_EQ(FileHandle::open("C:\\Work\\held.dll", kGenericRead, kFileShareRead, CreationDisposition::OpenExisting, reader),
            kErrorSharingViolation);
  Holder second("C:\\Work\\held.dll", "read");
  // 32 is the Windows number for a sharing violation, so a second process is refused just as this
  // one was.
  EXPECT_EQ(second.line(), "error 32");
  holder.kill();
  EXPECT_EQ(delete_file("C:\\Work\\held.dll"), kErrorSuccess);
}

// The loser is told the file is gone or held, never that it was refused
// (a file removed between the loser's looks was once taken for read-only).
TEST_F(FileSharingTest, TwoThreadsRacingToDeleteOneWins) {
  // Whether the two deletes overlap is up to the scheduler, hence many rounds. The first failing
  // round ends the loop.
  for (int round = 0; round < 300 && !HasFailure(); ++round) {
    // Round 0 uses the file from SetUp. Later rounds make it anew, and CreateNew also shows that
    // the previous round really removed it.
    if (round > 0) {
      FileHandle file;
      ASSERT_EQ(FileHandle::open("C:\\Work\\other.dll", kGenericWrite, 0, CreationDisposition::CreateNew, file),
                kErrorSuccess);
    }
    // Each thread writes its own element and both are joined before the results are read, so no
    // lock is needed.
    std::vector<Win32Error> results(2);
    std::thread a([&] { results[0] = delete_file("C:\\Work\\other.dll"); });
    std::thread b([&] { results[1] = delete_file("C:\\Work\\other.dll"); });
    a.join();
    b.join();
    int successes = 0;
    for (Win32Error result : results) {
      if (result == kErrorSuccess) ++successes;
      else EXPECT_TRUE(result == kErrorFileNotFound || result == kErrorSharingViolation) << "round " << round << ": " << result;
    }
    EXPECT_EQ(successes, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace platform
