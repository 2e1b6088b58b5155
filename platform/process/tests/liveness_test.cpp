// Liveness of process ids: children, ended processes and processes that are
// not ours.
#include "platform/process/liveness.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process/tests/child_run.h"

namespace platform {
namespace {

using testing::helper_options;
using testing::Pipe;

TEST(Liveness, PidZeroAndThisProcessAreAlive) {
  EXPECT_TRUE(is_process_alive(0));
  EXPECT_TRUE(is_process_alive(current_process_id()));
}

TEST(Liveness, PidsThatCannotBeFoundAreDead) {
  for (ProcessId pid : {0x3FFFFFFFu, 0x40000000u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(is_process_alive(pid)) << pid;
    EXPECT_FALSE(ProcessWatch::open(pid)) << pid;
  }
}

TEST(Liveness, AnEndedChildIsDeadBeforeItIsCollected) {
  SpawnResult spawned = Process::spawn(helper_options({"exit", "5"}));
  ASSERT_TRUE(spawned.process) << spawned.detail;
  std::optional<ProcessWatch> watch = ProcessWatch::open(spawned.process->pid());
  // No watch means it has already ended; either way it is not yet collected.
  if (watch) {
    EXPECT_EQ(watch->wait(kInfinite), WaitResult::Signaled);
  }
  EXPECT_FALSE(is_process_alive(spawned.process->pid()));
  EXPECT_EQ(spawned.process->exit_code(), 5u);
}

TEST(Liveness, AKilledProcessThatIsNotOursIsDead) {
  // The helper starts a waiter and exits, so the waiter is nobody's child here.
  Pipe in;
  SpawnOptions options = helper_options({"spawn-waiter"});
  options.stdin_fd = in.read_end;
  testing::ChildRun run = testing::run_child(options);
  in.close_read();
  ASSERT_EQ(run.exit_code, 0u);
  ProcessId waiter = static_cast<ProcessId>(std::strtoul(run.output.c_str(), nullptr, 10));
  ASSERT_NE(waiter, 0u);

  std::optional<ProcessWatch> watch = ProcessWatch::open(waiter);
  ASSERT_TRUE(watch);
  EXPECT_TRUE(is_process_alive(waiter));
  EXPECT_EQ(watch->wait(0), WaitResult::Timeout);
  EXPECT_TRUE(watch->terminate());
  EXPECT_EQ(watch->wait(kInfinite), WaitResult::Signaled);
  EXPECT_FALSE(watch->alive());
  EXPECT_FALSE(is_process_alive(waiter));
}

}  // namespace
}  // namespace platform
