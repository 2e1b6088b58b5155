// Session ids and the machine's active console session, seen across processes.
#include "platform/process/session.h"

#include <gtest/gtest.h>

#include "platform/machine/machine_db.h"
#include "platform/process/environment.h"
#include "platform/process/machine_settings.h"
#include "platform/process/tests/child_run.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

using ConsoleSession = testing::MachineRootTest;

// Covers two separate ideas of a session: the one a process belongs to, which comes from its
// environment or its start options, and the one at the console, which is a setting of the machine.
// The console tests run on a machine root fixture and change the setting, then read it back here
// or in a child. The last test starts children in chosen sessions and asks for their session by
// process id while they run and after they end.
TEST(Session, CurrentSessionComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    SessionId expected;
  } cases[] = {{std::nullopt, kDefaultUserSession}, {"0", 0}, {"3", 3}, {"", kDefaultUserSession},
               {"-1", kDefaultUserSession}, {"4294967295", kDefaultUserSession}, {"12x", kDefaultUserSession},
               {"99999999999", kDefaultUserSession}};
  for (const Case& c : cases) {
    set_environment_variable(kSessionEnvironmentVariable,
                             c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
    EXPECT_EQ(current_session_id(), c.expected) << c.value.value_or("(unset)");
  }
}

TEST_F(ConsoleSession, DefaultsToTheUserSession) { EXPECT_EQ(active_console_session(), kDefaultUserSession); }

TEST_F(ConsoleSession, ChangeIsSeenByAnotherProcess) {
  // Session 0 and kNoSession are values to be stored like any other, and neither may be mistaken
  // for a missing setting.
  for (SessionId session : {5u, kNoSession, 0u}) {
    set_active_console_session(session);
    EXPECT_EQ(active_console_session(), session);
    // The helper is a separate process, so it can print the right number only if the setting was
    // stored where both can read it.
    EXPECT_EQ(testing::run_helper({"console-session"}).output, std::to_string(session) + "\n");
  }
}

TEST_F(ConsoleSession, GarbledSettingMeansNobodyAtTheConsole) {
  MachineDb db(root());
  // A setting that is present but unreadable gives no session, while a missing one gives the
  // default user session.
  write_machine_setting(db, "ActiveConsoleSession", "console");
  EXPECT_EQ(active_console_session(db), kNoSession);
  // Erased under another case than it was written in, so setting names must match without regard
  // to case.
  erase_machine_setting(db, "activeconsolesession");
  EXPECT_EQ(active_console_session(db), kDefaultUserSession);
}

TEST_F(ConsoleSession, ConsoleUserSessionNeedsASessionAndALoggedOnUser) {
  MachineDb db(root());
  // A result needs both a real console session and a logged-on user. Session 0 counts as real, so
  // {0, true} gives 0 and not kNoSession.
  const struct {
    SessionId console;
    bool logged_on;
    SessionId expected;
  } cases[] = {{3, true, 3}, {3, false, kNoSession}, {kNoSession, true, kNoSession}, {0, true, 0}};
  EXPECT_TRUE(console_user_logged_on(db)) << "a new machine has its user at the console";
  for (const auto& c : cases) {
    set_active_console_session(db, c.console);
    set_console_user_logged_on(db, c.logged_on);
    EXPECT_EQ(console_user_session(db), c.expected) << c.console << " " << c.logged_on;
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Session, SessionOfAnotherProcessIsTheOneItWasStartedIn) {
  const struct {
    std::optional<SessionId> session;
    SessionId expected;
  } cases[] = {{std::nullopt, kDefaultUserSession}, {0, 0}, {7, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    testing::Pipe input, output;
    SpawnOptions options = testing::helper_options({"ready-wait-stdin"});
    options.session = c.session;
    options.stdin_fd = input.read_end;
    options.stdout_fd = output.write_end;
    SpawnResult spawned = Process::spawn(options);
    ASSERT_TRUE(spawned.process);
    input.close_read();
    // With this copy closed, the read below sees end of file if the child dies early; otherwise it
    // would block for good.
    output.close_write();
    char ready[6] = {};
    // "ready" and its newline are six bytes. Once they arrive the child is past its start-up, so
    // the lookup below sees the helper itself.
    ASSERT_EQ(::read(output.read_end, ready, sizeof ready), 6) << "the child runs";
    EXPECT_EQ(session_of_process(spawned.process->pid()), c.expected);
    input.close_write();
    ASSERT_EQ(spawned.process->wait(10000), WaitResult::Signaled);
    // The answer must change as soon as the process has ended, even though this test still holds
    // its process object.
    EXPECT_EQ(session_of_process(spawned.process->pid()), kNoSession) << "an ended process has no session";
  }
  EXPECT_EQ(session_of_process(0), kNoSession);
}

}  // namespace
}  // namespace platform
