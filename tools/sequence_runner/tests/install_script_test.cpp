// The script's order: deferred in turn, rollbacks newest first after a
// failure and nothing after it, commits at the end of a success.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/sequence_runner/install_script.h"
#include "tools/sequence_runner/runner_options.h"

namespace sequence_runner {
namespace {

// Checks the order in which an InstallScript plays its operations and how the runner's command
// line is read. Lambdas returning fixed results stand for the operations, and each test compares
// the recorded lines or events with the exact list expected. A table of Step lists covers success
// and failure, two further tests add the keep callbacks and commit hooks, and the last one feeds
// argument lists to parse_runner_options.
struct Step {
  ScriptPhase phase;
  const char* name;
  std::uint32_t result;
  bool continue_on_failure = false;
};

TEST(InstallScript, PlaysAsTheInstallerDoes) {
  using P = ScriptPhase;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> played;
    std::string failed;
  };
  // In the second case D2 returns 10, so R2 and R1 run in that order; R2's own 5 does not stop R1,
  // and R3 is left out because it was added after D2. In the last case D1's 1 is reported but not
  // counted as a failure, so D2 runs, R1 does not, and the failed name stays empty.
  const Case cases[] = {
      {"all succeed: rollbacks never run, commits at the end",
       {{P::Rollback, "R1", 0}, {P::Deferred, "D1", 0}, {P::Commit, "C1", 0}, {P::Rollback, "R2", 0},
        {P::Deferred, "D2", 0}, {P::Commit, "C2", 7}},
       {"deferred D1 0", "deferred D2 0", "commit C1 0", "commit C2 7"},
       ""},
      {"a failure runs the rollbacks met so far, newest first, and nothing after",
       {{P::Rollback, "R1", 0}, {P::Deferred, "D1", 0}, {P::Rollback, "R2", 5}, {P::Deferred, "D2", 10},
        {P::Rollback, "R3", 0}, {P::Deferred, "D3", 0}, {P::Commit, "C1", 0}},
       {"deferred D1 0", "deferred D2 10", "rollback R2 5", "rollback R1 0"},
       "D2"},
      {"a failure of the first action with no rollback recorded", {{P::Deferred, "D1", 1}, {P::Rollback, "R1", 0}},
       {"deferred D1 1"}, "D1"},
      {"a failure the action may have goes on",
       {{P::Rollback, "R1", 0}, {P::Deferred, "D1", 1, true}, {P::Deferred, "D2", 0}},
       {"deferred D1 1", "deferred D2 0"},
       ""},
  };
  for (const Case& c : cases) {
    InstallScript script;
    for (const Step& step : c.steps) {
      script.add(step.phase, step.name, [result = step.result] { return result; }, step.continue_on_failure);
    }
    std::vector<std::string> played;
    const std::string failed = script.play([&](ScriptPhase phase, const std::string& name, std::uint32_t result) {
      // Gives lines such as "deferred D2 10", the form the expected lists use.
      played.push_back(std::string(phase_name(phase)) + " " + name + " " + std::to_string(result));
    });
    EXPECT_EQ(played, c.played) << c.what;
    EXPECT_EQ(failed, c.failed) << c.what;
    // Playing empties the script even when steps were passed over, as D3 and C1 are in the second
    // case.
    EXPECT_TRUE(script.empty()) << c.what;
  }
}

// The commit phase: each commit operation kept first, then the switch that
// ends the rollback, then each one played and marked done; a commit's
// failure changes nothing.
TEST(InstallScript, TheCommitPhaseIsKeptThenBegunThenPlayedInTurn) {
  InstallScript script;
  std::vector<std::string> events;
  // Name and result are captured by value because the operation runs after this helper has
  // returned; events is shared by reference, so runs, keeps and hooks land in one ordered list.
  auto step = [&](const char* name, std::uint32_t result) {
    return [&events, name, result] {
      events.push_back(std::string("run ") + name);
      return result;
    };
  };
  auto keep = [&](const char* name) {
    return [&events, name] {
      events.push_back(std::string("keep ") + name);
      // True reports the operation as kept; the next test returns false to make the script fail.
      return true;
    };
  };
  script.add(ScriptPhase::Deferred, "D1", step("D1", 0));
  // C1 returns 3, yet play still returns an empty name, "played" follows C1, and C2 runs after it.
  script.add(ScriptPhase::Commit, "C1", step("C1", 3), false, keep("C1"));
  script.add(ScriptPhase::Commit, "C2", step("C2", 0), false, keep("C2"));
  InstallScript::CommitHooks hooks;
  hooks.before = [&](ScriptPhase phase, const std::string& name) {
    events.push_back("before " + std::string(phase_name(phase)) + " " + name);
  };
  hooks.begin = [&] { events.push_back("begin"); };
  hooks.played = [&] { events.push_back("played"); };
  EXPECT_EQ(script.play([](ScriptPhase, const std::string&, std::uint32_t) {}, hooks), "");
  // Both keeps come before "begin", and no commit runs until after it. The before hook is also
  // called for D1, which has no keep callback and so adds no keep event.
  EXPECT_EQ(events, (std::vector<std::string>{"before deferred D1", "run D1", "keep C1", "keep C2", "begin",
                                              "before commit C1", "run C1", "played", "before commit C2", "run C2",
                                              "played"}));
}

// A rollback operation that can't be kept for a later run (a full disk)
// fails the script there, and this run still plays it and those before it.
TEST(InstallScript, ARollbackThatCannotBeKeptIsStillPlayed) {
  InstallScript script;
  script.add(ScriptPhase::Rollback, "R1", [] { return 0u; });
  script.add(ScriptPhase::Deferred, "D1", [] { return 0u; });
  // The false before the keep callback is continue_on_failure, spelled out to reach the fifth
  // argument.
  script.add(ScriptPhase::Rollback, "R2", [] { return 0u; }, false, [] { return false; });
  script.add(ScriptPhase::Deferred, "D2", [] { return 0u; });
  std::vector<std::string> played;
  EXPECT_EQ(script.play([&](ScriptPhase phase, const std::string& name, std::uint32_t result) {
    played.push_back(std::string(phase_name(phase)) + " " + name + " " + std::to_string(result));
  }),
            "R2");
  // The failed keep is reported as its own line with 1603, and D2 never runs. R2's operation then
  // plays although it was not kept, followed by R1.
  EXPECT_EQ(played, (std::vector<std::string>{"deferred D1 0", "rollback R2 (not kept) 1603", "rollback R2 0",
                                              "rollback R1 0"}));
}

TEST(RunnerOptions, DatabaseModeAndProperties) {
  std::string complaint;
  auto options = parse_runner_options({"--property", "A=1=2", "--root", "/r", "db", "uninstall"}, complaint);
  // An assertion rather than an expectation, since the lines below dereference options.
  ASSERT_TRUE(options) << complaint;
  EXPECT_EQ(options->root, "/r");
  EXPECT_EQ(options->request.database, "db");
  EXPECT_EQ(options->request.mode, "uninstall");
  // The property is split at its first equals sign, so "A=1=2" gives the name A and the value
  // "1=2".
  EXPECT_EQ(options->request.properties.at("A"), "1=2");
  // In turn: no mode, an unknown mode, an extra argument, a property without a name, an option
  // without its value, and an unknown option.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"db"}, {"db", "repair"}, {"db", "install", "more"}, {"--property", "=1", "db", "install"},
           {"--root"}, {"--quiet", "db", "install"}}) {
    EXPECT_FALSE(parse_runner_options(bad, complaint)) << bad.size();
  }
}

}  // namespace
}  // namespace sequence_runner
