// Plays one mode's sequence of an installer database as the installer does:
// immediate actions at once, in order, in the installation's session;
// deferred, rollback and commit actions (and the standard file actions)
// scheduled into the script with the CustomActionData they are given when
// met; the script played at InstallFinalize, or after the last action when
// the sequence names none. Actions after a failure do not run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sequence_runner {

class StopSignals;

// The run's exit codes, as the installer gives them.
inline constexpr std::uint32_t kRunSucceeded = 0;
inline constexpr std::uint32_t kRunInterrupted = 1602;     // ERROR_INSTALL_USEREXIT: stopped and rolled back
inline constexpr std::uint32_t kRunFailed = 1603;          // ERROR_INSTALL_FAILURE
inline constexpr std::uint32_t kRunNeedsRestart = 3010;    // ERROR_SUCCESS_REBOOT_REQUIRED

struct PlayOutcome {
  std::uint32_t exit_code = kRunSucceeded;
  bool reboot_at_end = false;  // an action asked for a restart at the end
  bool reboot_now = false;
  std::string failed_action;  // empty when none failed; where the run stopped when interrupted
  std::string failure_cause;  // what the failed action met, for the console
  int interrupted = 0;        // the signal that asked the run to stop (0: none)
  std::string stopped_after;  // the last action that ran when the stop ended the run ("": none)
  // Rollback steps that could not put back what their step took, each
  // "<action>: <cause>": the machine is not as it was before the run.
  std::vector<std::string> not_rolled_back;
};

struct PlayRequest {
  std::filesystem::path database;
  std::string mode;  // "install" or "uninstall"
  // On top of the database's Property table; an uninstall sets REMOVE=ALL
  // unless given here.
  std::map<std::string, std::string> properties;
  // The signals that stop the run; none: it is not stopped.
  StopSignals* stop = nullptr;
  // What started the run, said should it be cut short ("run ... again").
  std::string command;
};

// `report` gets one line per action played ("immediate Initialize 0",
// "deferred InstallDriver 10", "rollback InstallDriver_Rollback 0", ...) and
// lines saying why an action could not be called. Throws MachineDbError for
// a database without the tables.
PlayOutcome play_sequence(const PlayRequest& request, const std::function<void(const std::string&)>& report);

}  // namespace sequence_runner
