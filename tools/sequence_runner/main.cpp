// dune9x-sequence-runner: plays an installer database's install or uninstall
// sequence with its custom-action libraries, as the installer would, and
// prints a line per action played, the restart asked for ("mode
// RebootAtEnd") and the run's result ("result 3010"; a failure adds the
// action that failed and its cause: "result 1603 (InstallDriver failed:
// ...)").
// `status` prints the product's state instead (product_status) and exits 0;
// on a machine whose installation was cut short it first prints the line
// saying so ("an installation was interrupted: run ... again").
// SIGINT, SIGTERM and SIGHUP stop a run (stop_signals.h): before its commit
// it is rolled back ("result 1602 (interrupted by ...; the installation was
// rolled back)"), once committing it is finished, and each is said at once.
// Every run first removes what earlier ones could not (leftovers.h), and a
// run that took names what it leaves; `leftovers` does only the former.
// Exit code (the full code to a parent that started it as a process): 0,
// 3010 a restart is needed, 1602 it was interrupted and rolled back, 1603
// the installation failed and was rolled back, 1618 another installation is
// running; 2 a bad command line, 5 a
// database that can't be read or a damaged package (a row it names is
// missing; the row is named).
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/bitness.h"
#include "platform/files/path_mapping.h"
#include "platform/files/pending_file_operations.h"
#include "platform/installer/installer_tables.h"
#include "platform/installer/interrupted_installation.h"
#include "platform/machine/machine_root.h"
#include "platform/process/process.h"
#include "tools/sequence_runner/installation_lock.h"
#include "tools/sequence_runner/leftovers.h"
#include "tools/sequence_runner/machine_state.h"
#include "tools/sequence_runner/package_rows.h"
#include "tools/sequence_runner/product_registration.h"
#include "tools/sequence_runner/rollback_journal.h"
#include "tools/sequence_runner/runner_options.h"
#include "tools/sequence_runner/stop_signals.h"

namespace {

bool same(const platform::PendingFileOperation& a, const platform::PendingFileOperation& b) {
  return a.source == b.source && a.target == b.target && a.replace_existing == b.replace_existing;
}

void forget_files_left_for_the_next_start(const std::vector<platform::PendingFileOperation>& before) try {
  std::vector<platform::PendingFileOperation> added;
  for (const platform::PendingFileOperation& operation : platform::pending_file_operations()) {
    if (std::none_of(before.begin(), before.end(), [&](const auto& earlier) { return same(earlier, operation); })) {
      added.push_back(operation);
    }
  }
  platform::forget_pending_file_operations(added);
} catch (const std::exception&) {
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string complaint;
  std::optional<sequence_runner::RunnerOptions> options = sequence_runner::parse_runner_options(words, complaint);
  if (!options) {
    std::fprintf(stderr, "dune9x-sequence-runner: %s\n", complaint.c_str());
    return 2;
  }
  if (!options->root.empty()) ::setenv(platform::MachineRoot::kEnvironmentVariable, options->root.c_str(), 1);
  // The installer's custom-action host for a 32-bit library is a 32-bit process.
  platform::set_process_bitness(platform::Bitness::X86);
  if (options->request.mode == "status") {
    try {
      const auto properties = platform::read_database_properties(options->request.database);
      const auto code = properties.find("ProductCode");
      if (code == properties.end() || !sequence_runner::is_product_code(code->second)) {
        std::fprintf(stderr, "dune9x-sequence-runner: %s names no product code\n",
                     options->request.database.string().c_str());
        return 5;
      }
      if (const std::optional<std::string> interrupted = platform::interrupted_installation()) {
        std::printf("%s\n", interrupted->c_str());
      }
      std::printf("%s\n", sequence_runner::product_status(code->second).c_str());
      return 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "dune9x-sequence-runner: %s\n", error.what());
      return 5;
    }
  }
  // A package without a row it names is damaged: none of it is played.
  try {
    if (const auto missing = sequence_runner::missing_package_row(options->request.database)) {
      std::fprintf(stderr, "dune9x-sequence-runner: the package %s is damaged: it has no Binary row %s\n",
                   options->request.database.string().c_str(), missing->c_str());
      return 5;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dune9x-sequence-runner: %s\n", error.what());
    return 5;
  }
  auto print = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  // Held before anything starts a thread, so every thread leaves them to the watch.
  sequence_runner::StopSignals::hold();
  sequence_runner::StopSignals stop(print);
  options->request.stop = &stop;
  if (const char* command = std::getenv("DUNE9X_INSTALL_COMMAND"); command != nullptr && *command != '\0') {
    options->request.command = command;
  } else {
    options->request.command = std::string(argc > 0 ? argv[0] : "dune9x-sequence-runner") + " " +
                               options->request.database.string() + " " + options->request.mode;
  }
  std::optional<sequence_runner::InstallationLock> lock = sequence_runner::take_installation_lock();
  if (!lock) {
    print("another installation is running");
    print("result " + std::to_string(sequence_runner::kRunAlreadyRunning));
    platform::exit_process(sequence_runner::kRunAlreadyRunning);
  }
  sequence_runner::PlayOutcome outcome;
  std::vector<platform::PendingFileOperation> pending_before;
  sequence_runner::MachineState state_before;
  try {
    // A run killed before it ended is rolled back before anything else,
    // then what earlier runs could not remove goes, as far as it now can.
    sequence_runner::play_interrupted_rollback(print);
    sequence_runner::remove_earlier_leftovers(print);
    if (options->request.mode == "leftovers") {
      print("result 0");
      lock->mutex.release();
      platform::exit_process(0);
    }
    pending_before = platform::pending_file_operations();
    state_before = sequence_runner::take_machine_state();
    outcome = sequence_runner::play_sequence(options->request, print);
  } catch (const std::exception& error) {  // a database without the tables, a file that is none
    std::fprintf(stderr, "dune9x-sequence-runner: %s\n", error.what());
    return 5;
  }
  if (!outcome.failed_action.empty()) {
    // A run that rolled back put back what it removed: nothing of it is
    // left to the next start, which would take the files put back.
    forget_files_left_for_the_next_start(pending_before);
  } else {
    // An installation that took owns its places again.
    if (options->request.mode == "install") sequence_runner::forget_leftovers();
    sequence_runner::name_and_record_leftovers(sequence_runner::deletions_added(pending_before), print);
  }
  if (outcome.reboot_at_end) print("mode RebootAtEnd");
  if (outcome.reboot_now) print("mode RebootNow");
  // The last line says what failed and why: the cause is not only in the logs.
  std::string last = "result " + std::to_string(outcome.exit_code);
  const std::string interruption =
      outcome.interrupted != 0 ? "interrupted by " + sequence_runner::StopSignals::describe(outcome.interrupted) : "";
  if (outcome.interrupted != 0 && outcome.failed_action.empty() && outcome.exit_code == sequence_runner::kRunInterrupted) {
    last += " (" + interruption + " before the installation began: nothing of it was done)";
  } else if (outcome.interrupted != 0 && outcome.failed_action.empty()) {
    last += " (" + interruption + " while it committed: the installation was finished)";
  } else if (!outcome.failed_action.empty()) {
    // Stopped between two actions, or an action that failed meanwhile (its
    // tool ended by the same Ctrl+C), said as such.
    if (outcome.interrupted != 0 && outcome.failure_cause.empty()) {
      last += " (" + interruption +
              (outcome.stopped_after.empty() ? " before its first action" : " after " + outcome.stopped_after);
    } else {
      last += " (" + (outcome.interrupted != 0 ? interruption + "; " : std::string()) + outcome.failed_action +
              " failed" + (outcome.failure_cause.empty() ? std::string() : ": " + outcome.failure_cause);
    }
    last += "; the installation was rolled back";
    // A rollback step that failed is named; the machine is said to be
    // not as before only when it differs from what it was, and how.
    std::vector<std::string> differences;
    if (!outcome.not_rolled_back.empty()) {
      try {
        differences = sequence_runner::state_differences(state_before, sequence_runner::take_machine_state());
      } catch (const std::exception& error) {
        differences.push_back(std::string("the machine can't be compared: ") + error.what());
      }
    }
    for (const std::string& step : outcome.not_rolled_back) {
      if (differences.empty()) {
        print("rollback step " + step + "; the machine is as it was before all the same");
      } else {
        last += ", but not " + step;
      }
    }
    if (!differences.empty()) {
      last += "; the machine is not as it was before:";
      constexpr std::size_t kNamed = 5;
      for (std::size_t i = 0; i < differences.size() && i < kNamed; ++i) last += (i ? ", " : " ") + differences[i];
      if (differences.size() > kNamed) last += " and " + std::to_string(differences.size() - kNamed) + " more";
    }
    last += ")";
  }
  print(last);
  lock->mutex.release();  // exit_process leaves this scope's objects as they are
  platform::exit_process(outcome.exit_code);
}
