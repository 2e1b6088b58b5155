// The runner against databases that go wrong: an action it can't call, an
// action that fails, a restart asked for from the script, a database that is
// none, a second installation while one runs, one killed while it ran, and
// one stopped by a signal at each stage.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/installer/installation_processes.h"
#include "platform/installer/installer_database.h"
#include "platform/installer/installer_tables.h"
#include "platform/sync/kernel_objects.h"
#include "platform/process/unique_fd.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/sequence_runner/tests/package_database.h"
#include "tools/sequence_runner/tests/runner_process.h"

namespace sequence_runner {
namespace {

namespace fs = std::filesystem;

// Plays small installer databases through the runner, started as a process of its own, and
// compares its exit code and printed lines with those expected. The fixture makes one database
// with a test library in it, Sequence fills its install sequence, and Play runs it to the end.
// Tests with a table of cases delete the database and call SetUp again for each case. Tests that
// must catch a run inside an action start it without waiting, and meet it through named events
// that both processes share.
constexpr std::uint32_t kImmediate = platform::kCustomActionDll;
constexpr std::uint32_t kDeferred = platform::kCustomActionDll | platform::kCustomActionInScript;

using testing::RunResult;

class RunnerFaults : public platform::testing::MachineRootTest {
 protected:
  // Also called by the tests themselves to start over; they remove the old file first, so that no
  // rows of an earlier case stay in the sequence.
  void SetUp() override {
    database_ = root().directory() / "product.db";
    platform::create_installer_database(database_);
    // The row name "Lib" is what the actions below give as their source.
    testing::replace_binary_row(database_, "Lib", TEST_ACTIONS);
    platform::set_database_property(database_, "DATA", "A;B");
  }
  // A database whose install sequence is `actions`, each defined as given.
  void Sequence(const std::vector<platform::CustomActionRow>& actions) {
    // Numbers go up by ten, so three actions stand at 10, 20 and 30 and are played in the order of
    // the vector.
    int number = 0;
    for (const platform::CustomActionRow& action : actions) {
      // An action with an empty source is put in the sequence but not defined, which is how the
      // "Nowhere" case gets a name the database doesn't know.
      if (!action.source.empty()) platform::add_custom_action(database_, action);
      platform::add_sequence_action(database_, "install", number += 10, action.action);
    }
  }
  // The report is emptied at each start, so the lines returned are those of this run alone, even
  // when a test plays several times.
  RunResult Play(const fs::path& database) {
    return testing::play_runner(database, "install", root().directory() / "report.txt");
  }


  fs::path database_;
};

// Each case lists the whole output, so a line too many fails as well: where an action stops the
// run, the absence of "deferred Later 0" or "immediate Initialize 0" shows that nothing after it
// was played.
TEST_F(RunnerFaults, WhatCannotBeCalledOrFailsStopsTheInstallation) {
  struct Case {
    const char* what;
    std::vector<platform::CustomActionRow> actions;
    std::uint32_t exit_code;
    std::vector<std::string> lines;
  };
  const platform::CustomActionRow initialize{"Initialize", kImmediate, "Lib", "Initialize", ""};
  const platform::CustomActionRow later{"Later", kDeferred, "Lib", "EchoData", "DATA"};
  // With the continue flag Echo still prints its 1, but Initialize follows and the restart it
  // asked for makes the result 3010. Without the flag the same answer gives 1603, although "mode
  // RebootAtEnd" is printed in both cases.
  const Case cases[] = {
      {"an action the database does not define",
       {initialize, {"Nowhere", 0, "", "", ""}, later},
       1603,
       {"immediate Initialize 0", "unknown action Nowhere",
        "result 1603 (Nowhere failed: the database has no such action; the installation was rolled back)"}},
      {"a library row that is missing",
       {{"Gone", kImmediate, "NoSuchRow", "Initialize", ""}, later},
       1603,
       {"Gone: no Binary row NoSuchRow", "immediate Gone 1603",
        "result 1603 (Gone failed: no Binary row NoSuchRow; the installation was rolled back)"}},
      {"an entry point the library lacks",
       {{"Missing", kImmediate, "Lib", "NoSuchEntry", ""}},
       1603,
       {"Missing: Lib has no entry point NoSuchEntry", "immediate Missing 1603",
        "result 1603 (Missing failed: Lib has no entry point NoSuchEntry; the installation was rolled back)"}},
      {"an action type that is no library's",
       {{"Script", 6, "Lib", "Initialize", ""}},
       1603,
       {"Script: action type 6 is not a library's", "immediate Script 1603",
        "result 1603 (Script failed: action type 6 is not a library's; the installation was rolled back)"}},
      // EchoData asks for a restart, and answers 1 where it sees the
      // database, that is when immediate: the failure still decides.
      {"an immediate action failing", {{"Echo", kImmediate, "Lib", "EchoData", ""}, initialize}, 1603,
       {"immediate Echo 1", "mode RebootAtEnd",
        "result 1603 (Echo failed: error 1; C:\\Log\\CustomActions.log tells more; the installation was rolled back)"}},
      {"an immediate failure the action may have",
       {{"Echo", kImmediate | platform::kCustomActionContinue, "Lib", "EchoData", ""}, initialize},
       3010,
       {"immediate Echo 1", "immediate Initialize 0", "mode RebootAtEnd", "result 3010"}},
      {"a deferred action asking for a restart at the end", {initialize, later}, 3010,
       {"immediate Initialize 0", "deferred Later 0", "mode RebootAtEnd", "result 3010"}},
  };
  for (const Case& c : cases) {
    fs::remove(database_);
    SetUp();
    Sequence(c.actions);
    const RunResult run = Play(database_);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(run.lines, c.lines) << c.what;
  }
}

// A rollback step that fails: the machine is said to be not as before only
// when it differs from what it was, and what differs is named.
TEST_F(RunnerFaults, NotAsBeforeIsSaidOnlyWhenTheMachineDiffers) {
  // Added to the in-script type: such an action is only noted when the sequence reaches it, and
  // runs if a later one fails. It therefore stands before the failing action in the cases.
  constexpr std::uint32_t kRollback = kDeferred | platform::kCustomActionRollback;
  const platform::CustomActionRow failing_rollback{"PutBack", kRollback, "Lib", "Fail", ""};
  // Makes the file that the property LEFT names and has no rollback action to take it away, so the
  // machine differs after the rollback.
  const platform::CustomActionRow leaving{"Leave", kDeferred, "Lib", "Touch", "LEFT"};
  const platform::CustomActionRow failing{"Breaks", kDeferred, "Lib", "Fail", ""};
  struct Case {
    const char* what;
    std::vector<platform::CustomActionRow> actions;
    std::string last;
  };
  // The failing action and the failing rollback step call the same entry point, so one text serves
  // as the cause of both.
  const std::string cause = "error 1603; C:\\Log\\CustomActions.log tells more";
  const Case cases[] = {
      {"nothing changed", {failing_rollback, failing},
       "result 1603 (Breaks failed: " + cause + "; the installation was rolled back)"},
      {"a file left", {failing_rollback, leaving, failing},
       "result 1603 (Breaks failed: " + cause + "; the installation was rolled back, but not PutBack: " + cause +
           "; the machine is not as it was before: + file left.txt)"},
  };
  for (const Case& c : cases) {
    fs::remove(database_);
    // A file left by an earlier run would already belong to the state before this one, and could
    // not be reported as added.
    fs::remove(root().drive_c() / "left.txt");
    SetUp();
    // Set after SetUp, which makes the database anew and would lose it.
    platform::set_database_property(database_, "LEFT", "C:\\left.txt");
    Sequence(c.actions);
    const RunResult run = Play(database_);
    EXPECT_EQ(run.exit_code, 1603u) << c.what;
    // Must stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(run.lines.empty()) << c.what;
    EXPECT_EQ(run.lines.back(), c.last) << c.what;
    const bool said_as_before =
        std::find(run.lines.begin(), run.lines.end(),
                  "rollback step PutBack: " + cause + "; the machine is as it was before all the same") != run.lines.end();
    // The number of actions tells the cases apart: two when nothing changed, three when a file is
    // left. A new case has to keep to this or the check needs another sign.
    EXPECT_EQ(said_as_before, c.actions.size() == 2) << c.what;
  }
}

// Both a path with no file and a file of plain text end with exit code 5; the first must also not
// come into being through the attempt to open it.
TEST_F(RunnerFaults, ADatabaseThatIsNoneIsRefusedAndNotMade) {
  const fs::path none = root().directory() / "none.db";
  EXPECT_EQ(Play(none).exit_code, 5u);
  EXPECT_FALSE(fs::exists(none));
  const fs::path text = root().directory() / "text.db";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the runner looks at it.
  std::ofstream(text) << "not a database";
  EXPECT_EQ(Play(text).exit_code, 5u);
}

TEST_F(RunnerFaults, OneInstallationAtATime) {
  Sequence({{"Initialize", kImmediate, "Lib", "Initialize", ""}});
  {
    // Created as owned by this thread, so the test plays the part of the other installation, under
    // the mutex name Windows Installer uses.
    platform::Created<platform::Mutex> running = platform::Mutex::create(true, "Global\\_MSIExecute");
    ASSERT_TRUE(running.object);
    const RunResult refused = Play(database_);
    EXPECT_EQ(refused.exit_code, 1618u);
    // No action line stands here: the run is refused before the sequence begins.
    EXPECT_EQ(refused.lines, (std::vector<std::string>{"another installation is running", "result 1618"}));
    // Given back by the thread that owns it before the handle closes, so that the run below finds
    // it free.
    EXPECT_EQ(running.object.release(), platform::kErrorSuccess);
  }
  EXPECT_EQ(Play(database_).exit_code, 0u);
}

// A tool that a killed run started (the installer tool, which holds the
// installation's share while it works) still belongs to that installation:
// the next one waits for it to end.
TEST_F(RunnerFaults, AToolOfAKilledRunKeepsTheMachineUntilItEnds) {
  Sequence({{"Initialize", kImmediate, "Lib", "Initialize", ""}});
  {
    // Stands for the tool still at work. The share lasts as long as this descriptor, which closes
    // at the end of the block.
    const platform::UniqueFd leftover = platform::hold_installation_share();
    ASSERT_TRUE(leftover.valid());
    const RunResult refused = Play(database_);
    EXPECT_EQ(refused.exit_code, 1618u);
    EXPECT_EQ(refused.lines, (std::vector<std::string>{"another installation is running", "result 1618"}));
  }
  EXPECT_EQ(Play(database_).exit_code, 0u);
  EXPECT_EQ(Play(database_).exit_code, 0u);  // a run's own share went with it
}

TEST_F(RunnerFaults, ARunKilledWhileItHoldsTheMachineLeavesItToTheNext) {
  Sequence({{"Hang", kImmediate, "Lib", "Hang", ""}});
  // Made before the runner starts, so the action can't signal too early. Manual reset keeps it set
  // until the test gets round to waiting.
  platform::Created<platform::Event> running =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\TestActionRunning");
  // Writes to a report of its own, because Play empties and fills report.txt while this run is
  // still alive.
  std::optional<platform::Process> hung = testing::start_runner(database_, "install", root().directory() / "hung.txt");
  ASSERT_TRUE(hung);
  // Once the action is running, the runner surely holds the machine; playing the second run
  // earlier would be a race.
  ASSERT_EQ(running.object.wait(60000), platform::kWaitObject0);
  EXPECT_EQ(Play(database_).exit_code, 1618u);  // it still runs
  ASSERT_TRUE(hung->terminate(1));
  // The next run may only start when the killed process is really gone, or it could still be
  // refused with 1618.
  ASSERT_EQ(hung->wait(60000), platform::WaitResult::Signaled);

  // The old database would hang again, so the next run gets one with a harmless action.
  fs::remove(database_);
  SetUp();
  Sequence({{"Initialize", kImmediate, "Lib", "Initialize", ""}});
  const RunResult next = Play(database_);
  EXPECT_EQ(next.exit_code, 0u);
  // No line about rolling back: the run was killed in an immediate action, unlike the one killed
  // in a deferred action in the last test.
  EXPECT_EQ(next.lines, (std::vector<std::string>{"immediate Initialize 0", "result 0"}));
}

// Whether `report` has a line starting with `start`; waits for the
// runner's next write up to a minute.
bool WaitForLine(const fs::path& report, const std::string& start) {
  // The watch is set before the first read, so a write that comes between reading and polling
  // leaves an event waiting and isn't missed. The report must exist by then; start_runner creates
  // it before it starts the process.
  const platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
  if (!watch.valid() || ::inotify_add_watch(watch.get(), report.c_str(), IN_MODIFY) < 0) return false;
  // The minute applies to each wait, not to the whole; the count ends the loop if the file keeps
  // changing without the line.
  for (int writes = 0; writes < 1000; ++writes) {
    std::ifstream in(report);
    // Read from the top each time. A line only half written already counts once its beginning is
    // there.
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(start)) return true;
    }
    pollfd ready{watch.get(), POLLIN, 0};
    alignas(inotify_event) char events[4096];
    // A timeout gives 0 and an error a negative value; both end the wait. The read takes the
    // queued events away, or poll would return at once for the same write; what they contain
    // doesn't matter.
    if (::poll(&ready, 1, 60000) <= 0 || ::read(watch.get(), events, sizeof events) <= 0) return false;
  }
  return false;
}

// SIGINT, SIGTERM or SIGHUP while a deferred action runs: the action ends,
// the run goes no further and is rolled back (1602), saying so at once and
// in its last line; while it commits, it is finished (0); while a failed
// run rolls back, the rollback is finished and the failure is the result.
// No folder of its libraries is left.
TEST_F(RunnerFaults, ASignalStopsTheRunAtTheActionInProgressAndSaysWhatWasDone) {
  constexpr std::uint32_t kRollback = kDeferred | platform::kCustomActionRollback;
  constexpr std::uint32_t kCommit = kDeferred | platform::kCustomActionCommit;
  const platform::CustomActionRow initialize{"Initialize", kImmediate, "Lib", "Initialize", ""};
  const platform::CustomActionRow touch_a{"TouchA", kDeferred, "Lib", "Touch", "FILE_A"};
  const platform::CustomActionRow untouch_a{"UntouchA", kRollback, "Lib", "Untouch", "FILE_A"};
  const platform::CustomActionRow touch_b{"TouchB", kDeferred, "Lib", "Touch", "FILE_B"};
  struct Case {
    const char* stage;
    std::vector<platform::CustomActionRow> actions;
    std::uint32_t exit_code;
    // The lines, "SIG" standing for the signal's name.
    std::vector<std::string> lines;
    // Looked up for b.txt, the file TouchB makes.
    bool files_left;
  };
  // In each case the action calling Hold marks the stage at which the signal comes. The commit
  // action stands before TouchB in the sequence but runs after it, so "deferred TouchB 0" is
  // printed before the signal.
  const Case cases[] = {
      {"a deferred action",
       {initialize, untouch_a, touch_a, {"HoldStep", kDeferred, "Lib", "Hold", ""}, touch_b},
       1602,
       {"immediate Initialize 0", "deferred TouchA 0",
        "interrupted by SIG: the installation stops after the action in progress and is rolled back",
        "deferred HoldStep 0", "rollback UntouchA 0",
        "result 1602 (interrupted by SIG after HoldStep; the installation was rolled back)"},
       false},
      {"the commit",
       {initialize, touch_a, {"CommitHold", kCommit, "Lib", "Hold", ""}, touch_b},
       0,
       {"immediate Initialize 0", "deferred TouchA 0", "deferred TouchB 0",
        "interrupted by SIG: the installation is committing and is finished first", "commit CommitHold 0",
        "result 0 (interrupted by SIG while it committed: the installation was finished)"},
       true},
      {"a failed run's rollback",
       {initialize, {"RollbackHold", kRollback, "Lib", "Hold", ""}, {"FailStep", kDeferred, "Lib", "Fail", ""}},
       1603,
       {"immediate Initialize 0", "deferred FailStep 1603",
        "interrupted by SIG: the rollback in progress is finished first", "rollback RollbackHold 0",
        "result 1603 (FailStep failed: error 1603; C:\\Log\\CustomActions.log tells more; the installation was "
        "rolled back)"},
       false},
  };
  const std::pair<int, const char*> signals[] = {
      {SIGINT, "Ctrl+C (SIGINT)"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "its terminal closing (SIGHUP)"}};
  platform::Created<platform::Event> running =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\TestActionRunning");
  // Lets the held action return; until the test sets it, the runner stays at the stage under test.
  platform::Created<platform::Event> go_on =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\TestActionGoOn");
  for (const Case& c : cases) {
    // Three stages by three signals make nine runs, each from a new database.
    for (const auto& [signal, name] : signals) {
      const std::string what = std::string(name) + " during " + c.stage;
      fs::remove(database_);
      SetUp();
      platform::set_database_property(database_, "FILE_A", "C:\\a.txt");
      platform::set_database_property(database_, "FILE_B", "C:\\b.txt");
      Sequence(c.actions);
      // The commit case leaves both files behind, and a b.txt from there would spoil the check of
      // a later run.
      for (const char* file : {"a.txt", "b.txt"}) fs::remove(root().drive_c() / file);
      // Both events stay set from the run before. Left so, the wait below would pass before the
      // action began, and the action would not hold.
      running.object.reset();
      go_on.object.reset();
      const fs::path report = root().directory() / "stopped.txt";
      std::optional<platform::Process> runner = testing::start_runner(database_, "install", report);
      ASSERT_TRUE(runner);
      ASSERT_EQ(running.object.wait(60000), platform::kWaitObject0) << what;
      ASSERT_EQ(::kill(static_cast<pid_t>(runner->pid()), signal), 0);
      // The action is still held here, so finding the line proves that the signal is answered at
      // once and not after the action. A failure doesn't leave the test, so the action is still
      // let go below.
      EXPECT_TRUE(WaitForLine(report, "interrupted by ")) << what;
      go_on.object.set();
      ASSERT_EQ(runner->wait(60000), platform::WaitResult::Signaled) << what;
      EXPECT_EQ(runner->exit_code(), c.exit_code) << what;
      std::vector<std::string> lines;
      std::ifstream in(report);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      std::vector<std::string> expected = c.lines;
      for (std::string& line : expected) {
        // The character after SIG is part of the search but not replaced: "interrupted by SIG
        // after HoldStep" becomes "interrupted by SIGTERM after HoldStep". An inserted name can't
        // match again, as no name has a colon or space right after "SIG".
        if (const std::size_t at = line.find("SIG:"); at != std::string::npos) line.replace(at, 3, name);
        if (const std::size_t at = line.find("SIG "); at != std::string::npos) line.replace(at, 3, name);
      }
      EXPECT_EQ(lines, expected) << what;
      EXPECT_EQ(fs::exists(root().drive_c() / "b.txt"), c.files_left) << what;
      // The runner's temporary folder is the one its report lies in, so its library folders would
      // show up here.
      for (const auto& entry : fs::directory_iterator(root().directory())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("dune9x-actions.")) << what << ": " << entry.path();
      }
    }
  }
}

// A run killed outright (SIGKILL) in its script: until the next run, the
// machine says an installation was interrupted, with the command that
// started it (while it ran, nothing of the kind); the next run rolls it back and removes the folder of
// libraries the killed run left.
TEST_F(RunnerFaults, AKilledRunIsSaidUntilTheNextRollsItBack) {
  constexpr std::uint32_t kRollback = kDeferred | platform::kCustomActionRollback;
  Sequence({{"Initialize", kImmediate, "Lib", "Initialize", ""},
            {"UndoHold", kRollback, "Lib", "EchoData", ""},
            {"HoldStep", kDeferred, "Lib", "Hold", ""}});
  // A second database, used only to ask for the status: the interruption must be told for the
  // machine, whichever product is asked about.
  const fs::path product = root().directory() / "product-code.db";
  platform::create_installer_database(product);
  platform::set_database_property(product, "ProductCode", "{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}");
  auto status = [&] { return testing::play_runner(product, "status", root().directory() / "status.txt").lines; };
  auto library_folders = [&] {
    int folders = 0;
    for (const auto& entry : fs::directory_iterator(root().directory())) {
      folders += entry.path().filename().string().starts_with("dune9x-actions.") ? 1 : 0;
    }
    return folders;
  };
  EXPECT_EQ(status(), std::vector<std::string>{"not installed"});

  platform::Created<platform::Event> running =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\TestActionRunning");
  std::optional<platform::Process> killed = testing::start_runner(database_, "install", root().directory() / "killed.txt");
  ASSERT_TRUE(killed);
  ASSERT_EQ(running.object.wait(60000), platform::kWaitObject0);
  // Asked while the action is held, so a script in progress alone must not count as an
  // interruption.
  EXPECT_EQ(status(), std::vector<std::string>{"not installed"});  // running, not interrupted
  ASSERT_TRUE(killed->terminate(1));
  ASSERT_EQ(killed->wait(60000), platform::WaitResult::Signaled);
  EXPECT_EQ(library_folders(), 1);
  // The interruption comes first and the state of the product asked about follows; the command
  // names the database of the killed run, not the one given here.
  EXPECT_EQ(status(), (std::vector<std::string>{"an installation was interrupted: run " +
                                                    std::string(SEQUENCE_RUNNER_PROGRAM) + " " + database_.string() +
                                                    " install again",
                                                "not installed"}));

  // The new database has no UndoHold, yet the next run prints its rollback line: the steps to undo
  // come from what the killed run left, not from the database being played.
  fs::remove(database_);
  SetUp();
  Sequence({{"Initialize", kImmediate, "Lib", "Initialize", ""}});
  const RunResult next = Play(database_);
  EXPECT_EQ(next.exit_code, 0u);
  EXPECT_EQ(next.lines, (std::vector<std::string>{"rolling back an interrupted installation", "rollback UndoHold 0",
                                                  "immediate Initialize 0", "result 0"}));
  EXPECT_EQ(status(), std::vector<std::string>{"not installed"});
  // Neither the killed run's folder nor one of the next run's own remains.
  EXPECT_EQ(library_folders(), 0);
}

}  // namespace
}  // namespace sequence_runner
