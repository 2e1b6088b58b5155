// The immediate pass over a sequence and the script it schedules.
#include "tools/sequence_runner/sequence_player.h"

#include <memory>

#include "platform/installer/installer_session.h"
#include "platform/installer/installer_tables.h"
#include "platform/installer/msi_handle.h"
#include "tools/sequence_runner/action_libraries.h"
#include "tools/sequence_runner/install_script.h"
#include "tools/sequence_runner/product_files.h"
#include "tools/sequence_runner/rollback_journal.h"

namespace sequence_runner {

namespace {

using platform::InstallerSession;

class Player {
 public:
  Player(const PlayRequest& request, const std::function<void(const std::string&)>& report)
      : request_(request),
        report_(report),
        libraries_(request.database),
        session_(std::make_shared<InstallerSession>(request.database)),
        actions_(platform::read_custom_actions(request.database)),
        files_(std::make_shared<ProductFiles>(platform::read_file_rows(request.database), &journal_)) {
    for (const auto& [name, value] : platform::read_database_properties(request.database)) {
      session_->set_property(name, value);
    }
    if (request.mode == "uninstall") session_->set_property("REMOVE", "ALL");
    for (const auto& [name, value] : request.properties) session_->set_property(name, value);
  }

  PlayOutcome play() {
    for (const std::string& action : platform::read_sequence(request_.database, request_.mode)) {
      if (!step(action)) break;
    }
    if (outcome_.failed_action.empty() && !script_.empty()) play_script();
    // Rolled back or committed: nothing is left for a later run to undo.
    journal_.discard();
    outcome_.reboot_at_end = outcome_.reboot_at_end || session_->mode(platform::MsiRunMode::RebootAtEnd);
    outcome_.reboot_now = outcome_.reboot_now || session_->mode(platform::MsiRunMode::RebootNow);
    if (!outcome_.failed_action.empty()) {
      outcome_.exit_code = kRunFailed;
    } else if (outcome_.reboot_at_end || outcome_.reboot_now) {
      outcome_.exit_code = kRunNeedsRestart;
    }
    return outcome_;
  }

 private:
  // One action of the sequence; false when the installation stops.
  bool step(const std::string& action) {
    if (action == platform::kInstallFinalizeAction) return play_script();
    if (action == platform::kInstallFilesAction) {
      script_.add(ScriptPhase::Rollback, action, [files = files_] { return files->undo_install(); });
      script_.add(ScriptPhase::Deferred, action, [files = files_] { return files->install(); });
      return true;
    }
    if (action == platform::kRemoveFilesAction) {
      script_.add(ScriptPhase::Rollback, action, [files = files_] { return files->restore_removed(); });
      script_.add(ScriptPhase::Deferred, action, [files = files_] { return files->remove(); });
      return true;
    }
    auto found = actions_.find(action);
    if (found == actions_.end()) {
      report_("unknown action " + action);
      return fail(action);
    }
    const platform::CustomActionRow& row = found->second;
    if ((row.type & platform::kCustomActionInScript) != 0) {
      schedule(row);
      return true;
    }
    const std::uint32_t result = call(row, session_);
    report_("immediate " + action + " " + std::to_string(result));
    if (result != 0 && (row.type & platform::kCustomActionContinue) == 0) return fail(action);
    return true;
  }

  // Into the script, with the CustomActionData the action has now.
  void schedule(const platform::CustomActionRow& row) {
    const ScriptPhase phase = (row.type & platform::kCustomActionRollback) != 0 ? ScriptPhase::Rollback
                              : (row.type & platform::kCustomActionCommit) != 0 ? ScriptPhase::Commit
                                                                                  : ScriptPhase::Deferred;
    const std::string data = row.data_property.empty() ? std::string() : session_->property(row.data_property);
    const ScriptCall script_call{data, session_->property("ProductCode"), session_->property("UserSID")};
    script_.add(
        phase, row.action,
        [this, row, phase, script_call] {
          const platform::InstallPhase installPhase = phase == ScriptPhase::Rollback ? platform::InstallPhase::Rollback
                                                      : phase == ScriptPhase::Commit ? platform::InstallPhase::Commit
                                                                                     : platform::InstallPhase::Deferred;
          std::shared_ptr<InstallerSession> session;
          const std::uint32_t result = call(row, [&](EntryPoint* entry) {
            return call_in_script(entry, installPhase, script_call, &session);
          });
          if (session) {
            outcome_.reboot_at_end = outcome_.reboot_at_end || session->mode(platform::MsiRunMode::RebootAtEnd);
            outcome_.reboot_now = outcome_.reboot_now || session->mode(platform::MsiRunMode::RebootNow);
          }
          return result;
        },
        (row.type & platform::kCustomActionContinue) != 0,
        phase == ScriptPhase::Rollback ? InstallScript::Reached([this, row, script_call] { return keep_rollback(row, script_call); })
                                       : InstallScript::Reached());
  }

  // A rollback action the play reached, kept on disk with its library.
  bool keep_rollback(const platform::CustomActionRow& row, const ScriptCall& call) {
    const std::optional<std::vector<std::uint8_t>> library = platform::read_binary_row(request_.database, row.source);
    return library && journal_.record_action(row, *library, call);
  }

  bool play_script() {
    const std::string failed = script_.play([this](ScriptPhase phase, const std::string& name, std::uint32_t result) {
      report_(std::string(phase_name(phase)) + " " + name + " " + std::to_string(result));
    });
    return failed.empty() || fail(failed);
  }

  // The row's entry point given to `invoke`; 1603 when it can't be had.
  template <typename Invoke>
  std::uint32_t call(const platform::CustomActionRow& row, Invoke invoke) {
    std::string complaint;
    EntryPoint* entry = (row.type & platform::kCustomActionDll) != 0
                            ? libraries_.entry_point(row.source, row.target, complaint)
                            : (complaint = "action type " + std::to_string(row.type) + " is not a library's", nullptr);
    if (entry == nullptr) {
      report_(row.action + ": " + complaint);
      return kRunFailed;
    }
    return invoke(entry);
  }

  std::uint32_t call(const platform::CustomActionRow& row, const std::shared_ptr<InstallerSession>& session) {
    return call(row, [&](EntryPoint* entry) {
      platform::ScopedMsiHandle handle(platform::open_session_handle(session));
      return entry(handle.get());
    });
  }

  bool fail(const std::string& action) {
    outcome_.failed_action = action;
    return false;
  }

  const PlayRequest& request_;
  const std::function<void(const std::string&)>& report_;
  ActionLibraries libraries_;
  RollbackJournal journal_;  // before the files, which keep a pointer to it
  std::shared_ptr<InstallerSession> session_;
  const std::map<std::string, platform::CustomActionRow> actions_;
  std::shared_ptr<ProductFiles> files_;
  InstallScript script_;
  PlayOutcome outcome_;
};

}  // namespace

PlayOutcome play_sequence(const PlayRequest& request, const std::function<void(const std::string&)>& report) {
  Player player(request, report);
  return player.play();
}

}  // namespace sequence_runner
