// Playing the installation script: deferred, rollback and commit operations.
#include "tools/sequence_runner/install_script.h"

namespace sequence_runner {

namespace {
// Reported for a rollback operation that could not be kept, since it has no result of its own at
// that point; main.cpp lists the same code for a failed installation.
constexpr std::uint32_t kScriptFailure = 1603;
}  // namespace

std::string_view phase_name(ScriptPhase phase) {
  switch (phase) {
    case ScriptPhase::Deferred:
      return "deferred";
    case ScriptPhase::Rollback:
      return "rollback";
    case ScriptPhase::Commit:
      return "commit";
  }
  return "?";
}

void InstallScript::add(ScriptPhase phase, std::string name, Operation operation, bool continue_on_failure,
                        Reached reached) {
  entries_.push_back({phase, std::move(name), std::move(operation), continue_on_failure, std::move(reached)});
}

std::string InstallScript::play(const Report& report, const CommitHooks& hooks, bool* stopped) {
  // The entries move to a local so the script is empty however the play ends. The pointers in
  // `rollbacks` and `commits` point into this vector, so it must not change size until the play
  // returns.
  std::vector<Entry> entries = std::move(entries_);
  entries_.clear();
  std::vector<const Entry*> rollbacks;
  std::vector<const Entry*> commits;
  auto run = [&](const Entry& entry) {
    if (hooks.before) hooks.before(entry.phase, entry.name);
    return entry.operation();
  };
  auto roll_back = [&] {
    // Rollback results are reported but change nothing: the installation failed already.
    for (auto it = rollbacks.rbegin(); it != rollbacks.rend(); ++it) report((*it)->phase, (*it)->name, run(**it));
  };
  std::string last_run;
  // True means the rollback has already run, so the callers only return. Without a `go_on` hook
  // the play isn't stopped here.
  auto stop_before = [&](ScriptPhase next) {
    if (!hooks.go_on || hooks.go_on(next)) return false;
    if (stopped != nullptr) *stopped = true;
    roll_back();
    return true;
  };
  for (const Entry& entry : entries) {
    if (entry.phase == ScriptPhase::Rollback) {
      // An entry without `reached` counts as kept.
      if (entry.reached && !entry.reached()) {
        // Not kept for a later run (a full disk): this run still plays it.
        report(entry.phase, entry.name + " (not kept)", kScriptFailure);
        // Added before rolling back, so this operation runs too, and first as the newest: with A
        // and B met earlier and C failing here, the order is C, B, A.
        rollbacks.push_back(&entry);
        roll_back();
        return entry.name;
      }
      rollbacks.push_back(&entry);
      continue;
    }
    if (entry.phase == ScriptPhase::Commit) {
      commits.push_back(&entry);
      continue;
    }
    // Asked before the operation runs, so a stop names the one before it, or "" ahead of the
    // first.
    if (stop_before(ScriptPhase::Deferred)) return last_run;
    const std::uint32_t result = run(entry);
    last_run = entry.name;
    report(entry.phase, entry.name, result);
    if (result != 0 && !entry.continue_on_failure) {
      roll_back();
      return entry.name;
    }
  }
  if (stop_before(ScriptPhase::Commit)) return last_run;
  // Every commit operation is told before `begin`; unlike for a rollback operation, the answer is
  // not looked at.
  for (const Entry* commit : commits) {
    if (commit->reached) commit->reached();
  }
  if (hooks.begin) hooks.begin();
  for (const Entry* commit : commits) {
    report(commit->phase, commit->name, run(*commit));
    if (hooks.played) hooks.played();
  }
  return {};
}

}  // namespace sequence_runner
