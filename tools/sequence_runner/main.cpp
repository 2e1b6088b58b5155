// dune9x-sequence-runner: plays an installer database's install or uninstall
// sequence with its custom-action libraries, as the installer would, and
// prints a line per action played, the restart asked for ("mode
// RebootAtEnd") and the run's result ("result 3010"; a failure adds the
// action that failed and its cause: "result 1603 (InstallDriver failed:
// ...)").
// `status` prints the product's state instead (product_status) and exits 0.
// Exit code (the full code to a parent that started it as a process): 0,
// 3010 a restart is needed, 1603 the installation failed and was rolled
// back, 1618 another installation is running; 2 a bad command line, 5 a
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
#include "platform/machine/machine_root.h"
#include "platform/process/process.h"
#include "tools/sequence_runner/installation_lock.h"
#include "tools/sequence_runner/package_rows.h"
#include "tools/sequence_runner/product_registration.h"
#include "tools/sequence_runner/rollback_journal.h"
#include "tools/sequence_runner/runner_options.h"

namespace {

bool same(const platform::PendingFileOperation& a, const platform::PendingFileOperation& b) {
  return a.source == b.source && a.target == b.target && a.replace_existing == b.replace_existing;
}

// The files the run could not delete because something held them, which it
// left to the next start: one line each, so the console says what stays.
void report_held_files(const std::vector<platform::PendingFileOperation>& before,
                       const std::function<void(const std::string&)>& print) try {
  for (const platform::PendingFileOperation& operation : platform::pending_file_operations()) {
    if (!operation.target.empty() ||
        std::any_of(before.begin(), before.end(), [&](const auto& earlier) { return same(earlier, operation); })) {
      continue;
    }
    const platform::MappedPath path = platform::map_windows_path(operation.source);
    std::error_code error;
    if (path && std::filesystem::is_directory(path.host(), error)) continue;
    print("in use: " + operation.source + " could not be removed now; it goes at the next start of the machine");
  }
} catch (const std::exception&) {
  // The list unreadable, the run's own lines stand.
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
  std::optional<sequence_runner::InstallationLock> lock = sequence_runner::take_installation_lock();
  if (!lock) {
    print("another installation is running");
    print("result " + std::to_string(sequence_runner::kRunAlreadyRunning));
    platform::exit_process(sequence_runner::kRunAlreadyRunning);
  }
  sequence_runner::PlayOutcome outcome;
  std::vector<platform::PendingFileOperation> pending_before;
  try {
    pending_before = platform::pending_file_operations();
    // A run killed before it ended is rolled back before anything else.
    sequence_runner::play_interrupted_rollback(print);
    outcome = sequence_runner::play_sequence(options->request, print);
  } catch (const std::exception& error) {  // a database without the tables, a file that is none
    std::fprintf(stderr, "dune9x-sequence-runner: %s\n", error.what());
    return 5;
  }
  // A run that rolled back put back what it removed: nothing of it is
  // left to the next start, which would take the files put back.
  if (!outcome.failed_action.empty()) forget_files_left_for_the_next_start(pending_before);
  report_held_files(pending_before, print);
  if (outcome.reboot_at_end) print("mode RebootAtEnd");
  if (outcome.reboot_now) print("mode RebootNow");
  // The last line says what failed and why: the cause is not only in the logs.
  std::string last = "result " + std::to_string(outcome.exit_code);
  if (!outcome.failed_action.empty()) {
    last += " (" + outcome.failed_action + " failed" +
            (outcome.failure_cause.empty() ? std::string() : ": " + outcome.failure_cause) +
            "; the installation was rolled back";
    // What a rollback step could not put back is named: the machine is not as before.
    for (const std::string& step : outcome.not_rolled_back) last += ", but not " + step;
    if (!outcome.not_rolled_back.empty()) last += "; the machine is not as it was before";
    last += ")";
  }
  print(last);
  lock->mutex.release();  // exit_process leaves this scope's objects as they are
  platform::exit_process(outcome.exit_code);
}
