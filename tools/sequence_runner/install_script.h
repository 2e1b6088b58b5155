// The installation script: what the immediate pass scheduled, played as the
// installer plays it. Deferred operations run in order; a rollback operation
// is recorded when the play reaches it; a commit operation is kept for the
// end. When a deferred operation fails, the rollback operations recorded so
// far run newest first and nothing else runs; when all succeed, the commit
// operations run in order. Once the commit phase has begun nothing is
// rolled back: its operations' results are reported and change nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sequence_runner {

enum class ScriptPhase { Deferred, Rollback, Commit };

std::string_view phase_name(ScriptPhase phase);

class InstallScript {
 public:
  // Runs one operation; its result, 0 for success.
  using Operation = std::function<std::uint32_t()>;
  // Told of every operation that ran, with its result.
  using Report = std::function<void(ScriptPhase phase, const std::string& name, std::uint32_t result)>;

  // Told when the play reaches a rollback operation; false when it can't
  // be kept for a later run, which fails the script there (the rollback
  // operations met so far, this one too, still run).
  using Reached = std::function<bool()>;

  // `continue_on_failure`: a failure of this deferred operation does not
  // stop the script (the action's "continue" bit).
  void add(ScriptPhase phase, std::string name, Operation operation, bool continue_on_failure = false,
           Reached reached = {});
  bool empty() const { return entries_.empty(); }

  // What the player is told as the script plays: `before` each deferred,
  // commit or rollback operation runs; of the commit phase, `reached` of
  // each commit operation first (to keep it for a later run), then `begin`
  // once, then `played` after each commit operation. `go_on` is asked
  // before each deferred operation and before the commit phase: false stops
  // the script there and rolls back what it did, as a failure would.
  struct CommitHooks {
    std::function<void(ScriptPhase phase, const std::string& name)> before;
    std::function<void()> begin;
    std::function<void()> played;
    std::function<bool(ScriptPhase next)> go_on;
  };

  // Plays the script once and empties it; the name of the deferred
  // operation that failed, empty when none did. One that `go_on` stopped
  // sets `stopped` and gives the name of the last deferred operation that
  // ran ("" when none did).
  std::string play(const Report& report, const CommitHooks& hooks = {}, bool* stopped = nullptr);

 private:
  struct Entry {
    ScriptPhase phase;
    std::string name;
    Operation operation;
    bool continue_on_failure;
    Reached reached;
  };
  std::vector<Entry> entries_;
};

}  // namespace sequence_runner
