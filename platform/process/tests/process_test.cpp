// Starting real child processes: exit codes, waits, termination, what they
// inherit.
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/process/liveness.h"
#include "platform/process/tests/child_run.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

using testing::helper_options;
using testing::Pipe;
using testing::run_child;
using testing::run_helper;

// Runs a helper program as a real child and checks what crosses the process boundary: environment,
// session, descriptors and working directory on the way in, exit codes and output on the way back.
// Some tests run the helper to its end and look at the result. Others give it a pipe as stdin,
// which keeps it alive until the write end is closed or it is terminated. Environment and session
// changes are made in this process because children take them from here, so they are undone before
// the next test.
TEST(Process, ExitCodeReachesTheParent) {
  // Whole Windows codes: an installer's 3010, an HRESULT.
  for (std::uint32_t code : {0u, 3u, 255u, 256u, 3010u, 0x80004005u, 0xFFFFFFFFu}) {
    // 256 tells a whole code from a truncated one: if only the low byte survived, it would arrive
    // as 0.
    EXPECT_EQ(run_helper({"exit", std::to_string(code)}).exit_code, code);
  }
  // A program that just returns keeps what the kernel keeps.
  EXPECT_EQ(run_helper({"return", "7"}).exit_code, 7u);
  // 3010 is 0xBC2, so the low byte that remains is 0xC2, or 194.
  EXPECT_EQ(run_helper({"return", "3010"}).exit_code, 3010u & 0xFF);
}

TEST(Process, WaitTimesOutWhileTheChildRuns) {
  Pipe in;
  SpawnOptions options = helper_options({"wait-stdin"});
  options.stdin_fd = in.read_end;
  SpawnResult spawned = Process::spawn(options);
  ASSERT_TRUE(spawned.process) << spawned.detail;
  // The child has its own copy of the read end by now, so this process needs only the write end,
  // which it holds open to keep the child waiting.
  in.close_read();
  Process& child = *spawned.process;

  // A timeout of 0 only polls, and the 30 after it really waits; neither may disturb the child or
  // collect it.
  EXPECT_EQ(child.wait(0), WaitResult::Timeout);
  EXPECT_EQ(child.wait(30), WaitResult::Timeout);
  EXPECT_EQ(child.exit_code(), kStillActive);
  EXPECT_TRUE(is_process_alive(child.pid()));

  in.close_write();  // the child reads end of input and exits
  EXPECT_EQ(child.wait(kInfinite), WaitResult::Signaled);
  EXPECT_EQ(child.exit_code(), 0u);
  // The ended state must persist, so a second wait after the exit code was read still reports the
  // end at once.
  EXPECT_EQ(child.wait(0), WaitResult::Signaled);
}

TEST(Process, TerminateSetsTheExitCode) {
  Pipe in;
  SpawnOptions options = helper_options({"wait-stdin"});
  options.stdin_fd = in.read_end;
  SpawnResult spawned = Process::spawn(options);
  ASSERT_TRUE(spawned.process) << spawned.detail;
  Process& child = *spawned.process;
  ProcessId pid = child.pid();

  // The pipe's write end is still open, so the child cannot exit by itself with 0; 42 can only
  // come from this call.
  EXPECT_TRUE(child.terminate(42));
  EXPECT_EQ(child.wait(kInfinite), WaitResult::Signaled);
  EXPECT_EQ(child.exit_code(), 42u);
  EXPECT_FALSE(is_process_alive(pid));
  EXPECT_TRUE(child.terminate(7));  // already ended: nothing changes
  EXPECT_EQ(child.exit_code(), 42u);
}

TEST(Process, ChildrenInheritEnvironmentChangesAndThePathMarker) {
  const std::optional<std::string> before = get_environment_variable("Path");
  // value() throws if there is no Path; the overlay supplies a default list when none has been
  // set.
  std::string path = "C:\\Program Files\\Common Files\\Kestrelon\\;" + before.value();
  ASSERT_TRUE(set_environment_variable("Path", path));
  ASSERT_TRUE(set_environment_variable("Kestrelon2010", "true"));
  // Names are asked for in a different case from the one they are set in, so the child's own
  // lookup must ignore case too. The helper prints each name as it was asked for.
  SpawnOptions options = helper_options({"env", "PATH", "kestrelon2010", "DUNE9X_EXTRA", "DUNE9X_DROPPED"});
  ::setenv("DUNE9X_DROPPED", "host", 1);
  // A value of nullopt removes the variable for this child only. DUNE9X_DROPPED is in the host
  // environment just above, so "unset" in the output proves the removal.
  options.environment = {{"DUNE9X_EXTRA", "x y"}, {"DUNE9X_DROPPED", std::nullopt}};

  // The helper reads through the same overlay, so PATH here means the Windows list and not the
  // host's.
  EXPECT_EQ(run_child(options).output,
            "PATH=" + path + "\nkestrelon2010=true\nDUNE9X_EXTRA=x y\nDUNE9X_DROPPED unset\n");
  // The program's own, for the cases after this one.
  set_environment_variable("Path", before);
  set_environment_variable("Kestrelon2010", std::nullopt);
}

TEST(Process, SessionIsPassedOn) {
  EXPECT_EQ(run_helper({"session"}).output, "1\n");  // this process's default session

  // The child is started without a session option, so it takes the session that this process is
  // in.
  ASSERT_TRUE(set_environment_variable(kSessionEnvironmentVariable, "4"));
  EXPECT_EQ(run_helper({"session"}).output, "4\n");
  set_environment_variable(kSessionEnvironmentVariable, std::nullopt);

  // A service host starts a child in a given session.
  SpawnOptions options = helper_options({"session"});
  // An explicit option takes precedence over the session the child would otherwise inherit.
  options.session = kServiceSession;
  EXPECT_EQ(run_child(options).output, "0\n");
}

TEST(Process, OnlyTheStandardDescriptorsAreInherited) {
  Pipe leaked;
  // F_DUPFD returns the lowest free descriptor from 10 up, without the close-on-exec flag. A plain
  // exec would pass it on, so "closed" below shows that spawn itself keeps it from the child.
  int fd = ::fcntl(leaked.read_end, F_DUPFD, 10);  // close-on-exec off
  ASSERT_GE(fd, 10);
  EXPECT_EQ(run_helper({"fd", std::to_string(fd)}).output, "closed\n");
  // The counter-check: the helper does report an open descriptor as open, so "closed" above is a
  // real answer.
  EXPECT_EQ(run_helper({"fd", "1"}).output, "open\n");
  ::close(fd);
}

TEST(Process, WorkingDirectoryOption) {
  testing::TempMachineRoot root;
  SpawnOptions options = helper_options({"cwd"});
  options.working_directory = root.directory();
  EXPECT_EQ(run_child(options).output, root.directory().string() + "\n");
}

TEST(Process, BadRequestsAreRefusedWithWindowsErrors) {
  struct Case {
    const char* what;
    SpawnOptions options;
    Win32Error error;
  };
  // Entries are added first and then adjusted through back(), so each case differs from a working
  // request, or from an empty one, in a single point.
  std::vector<Case> cases;
  cases.push_back({"missing program", {}, kErrorFileNotFound});
  cases.back().options.program = "/nonexistent/dune9x-program";
  cases.push_back({"no session", helper_options({"exit", "0"}), kErrorInvalidParameter});
  cases.back().options.session = kNoSession;
  cases.push_back({"missing working directory", helper_options({"exit", "0"}), kErrorDirectory});
  cases.back().options.working_directory = "/nonexistent/dune9x-folder";
  cases.push_back({"bad environment name", helper_options({"exit", "0"}), kErrorInvalidParameter});
  cases.back().options.environment = {{"A=B", "c"}};
  // Without a program the request itself is invalid, which is a different error from a program
  // path that does not exist.
  cases.push_back({"no program", {}, kErrorInvalidParameter});

  for (const Case& c : cases) {
    SpawnResult result = Process::spawn(c.options);
    EXPECT_FALSE(result.process) << c.what;
    EXPECT_EQ(result.error, c.error) << c.what;
    // A refusal must also carry a text that explains it, since the failing asserts in these tests
    // print it.
    EXPECT_FALSE(result.detail.empty()) << c.what;
  }
}

TEST(Process, ThreadIdsAreStablePerThreadAndDistinct) {
  const ThreadId main_id = current_thread_id();
  EXPECT_EQ(current_thread_id(), main_id);
  EXPECT_EQ(current_process_id(), static_cast<ProcessId>(::getpid()));
  std::set<ThreadId> ids{main_id};
  std::vector<std::thread> threads;
  // Sized before the threads start, so the elements do not move and each thread writes only its
  // own. They are read after the joins.
  std::vector<ThreadId> seen(4);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      seen[i] = current_thread_id();
      EXPECT_EQ(current_thread_id(), seen[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  ids.insert(seen.begin(), seen.end());
  // The set drops duplicates, so it reaches 1 + 4 = 5 only if no two threads got the same id.
  EXPECT_EQ(ids.size(), 1 + seen.size());
}

TEST(Process, ClosingTheHandleLeavesTheChildRunning) {
  Pipe in;
  ProcessId pid = 0;
  {
    SpawnOptions options = helper_options({"wait-stdin"});
    options.stdin_fd = in.read_end;
    SpawnResult spawned = Process::spawn(options);
    ASSERT_TRUE(spawned.process) << spawned.detail;
    // The id is copied out because the process object is destroyed at the end of this block.
    pid = spawned.process->pid();
  }
  // The child is followed by its id from here on. It is still blocked on the pipe, so it must be
  // found alive.
  std::optional<ProcessWatch> watch = ProcessWatch::open(pid);
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->alive());
  in.close_write();
  EXPECT_EQ(watch->wait(kInfinite), WaitResult::Signaled);
}

}  // namespace
}  // namespace platform
