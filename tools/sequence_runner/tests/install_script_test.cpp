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
      played.push_back(std::string(phase_name(phase)) + " " + name + " " + std::to_string(result));
    });
    EXPECT_EQ(played, c.played) << c.what;
    EXPECT_EQ(failed, c.failed) << c.what;
    EXPECT_TRUE(script.empty()) << c.what;
  }
}

TEST(RunnerOptions, DatabaseModeAndProperties) {
  std::string complaint;
  auto options = parse_runner_options({"--property", "A=1=2", "--root", "/r", "db", "uninstall"}, complaint);
  ASSERT_TRUE(options) << complaint;
  EXPECT_EQ(options->root, "/r");
  EXPECT_EQ(options->request.database, "db");
  EXPECT_EQ(options->request.mode, "uninstall");
  EXPECT_EQ(options->request.properties.at("A"), "1=2");
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"db"}, {"db", "repair"}, {"db", "install", "more"}, {"--property", "=1", "db", "install"},
           {"--root"}, {"--quiet", "db", "install"}}) {
    EXPECT_FALSE(parse_runner_options(bad, complaint)) << bad.size();
  }
}

}  // namespace
}  // namespace sequence_runner
