// The immediate pass over a sequence and the script it schedules.
#include "tools/sequence_runner/sequence_player.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/installer/installer_session.h"
#include "platform/installer/installer_tables.h"
#include "platform/installer/msi_handle.h"
#include "tools/sequence_runner/action_libraries.h"
#include "tools/sequence_runner/install_script.h"
#include "tools/sequence_runner/product_files.h"
#include "tools/sequence_runner/product_registration.h"
#include "tools/sequence_runner/rollback_journal.h"
#include "tools/sequence_runner/stop_signals.h"
#include "tools/sequence_runner/uninstall_room.h"

namespace sequence_runner {

namespace {

using platform::InstallerSession;

constexpr std::uint32_t kErrorBadEnvironment = 10;

// A run killed at a step it names, for the tests of what the next run does:
// DUNE9X_RUNNER_KILL_AT="after deferred UninstallDriver" (or "before commit
// CleanupInstallation", ...) kills the runner there, as a power cut would.
void stop_point(const std::string& point) {
  const char* kill_at = std::getenv("DUNE9X_RUNNER_KILL_AT");
  if (kill_at != nullptr && point == kill_at) ::raise(SIGKILL);
}

class Player {
 public:
  Player(const PlayRequest& request, const std::function<void(const std::string&)>& report)
      : request_(request),
        report_(report),
        libraries_(request.database),
        journal_(request.command),
        session_(std::make_shared<InstallerSession>(request.database)),
        actions_(platform::read_custom_actions(request.database)),
        files_(std::make_shared<ProductFiles>(platform::read_file_rows(request.database), &journal_)) {
    for (const auto& [name, value] : platform::read_database_properties(request.database)) {
      session_->set_property(name, value);
    }
    if (request.mode == "uninstall") {
      session_->set_property("REMOVE", "ALL");
      refuse_a_damaged_kept_package();
    }
    if (request.mode == "install") find_installed_version();
    for (const auto& [name, value] : request.properties) session_->set_property(name, value);
    const std::string code = session_->property("ProductCode");
    if (is_product_code(code)) {
      registration_ = std::make_shared<ProductRegistration>(
          ProductRegistration::Identity{code, session_->property("ProductVersion"), session_->property("ShortName")},
          request.database, &journal_);
    }
  }

  PlayOutcome play() {
    if (!enter(RunStage::Playing)) {
      // Asked before anything of it began: nothing is done.
      outcome_.interrupted = request_.stop->asked();
      outcome_.exit_code = kRunInterrupted;
      return outcome_;
    }
    free_room();
    for (const std::string& action : platform::read_sequence(request_.database, request_.mode)) {
      // A stop before the commit ends the run there; once committed, it is finished.
      if (!committed_ && request_.stop != nullptr && request_.stop->asked() != 0) {
        outcome_.stopped_after = last_action_;
        fail(last_action_.empty() ? action : last_action_);
        break;
      }
      if (!step(action)) break;
    }
    if (outcome_.failed_action.empty() && (!script_.empty() || (registration_ && !registered_))) play_script();
    // Rolled back or committed: nothing is left for a later run to undo.
    journal_.discard();
    if (!outcome_.failed_action.empty()) make_room_again();
    enter(RunStage::Ending);
    if (request_.stop != nullptr) outcome_.interrupted = request_.stop->stopped_the_run();
    outcome_.reboot_at_end = outcome_.reboot_at_end || session_->mode(platform::MsiRunMode::RebootAtEnd);
    outcome_.reboot_now = outcome_.reboot_now || session_->mode(platform::MsiRunMode::RebootNow);
    if (!outcome_.failed_action.empty() && outcome_.interrupted != 0) {
      outcome_.exit_code = kRunInterrupted;
    } else if (!outcome_.failed_action.empty()) {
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
      outcome_.failure_cause = "the database has no such action";
      return fail(action);
    }
    const platform::CustomActionRow& row = found->second;
    if ((row.type & platform::kCustomActionInScript) != 0) {
      schedule(row);
      return true;
    }
    const std::uint32_t result = call(row, session_);
    last_action_ = action;
    report_("immediate " + action + " " + std::to_string(result));
    stop_point("after immediate " + action);
    if (result != 0 && (row.type & platform::kCustomActionContinue) == 0) {
      keep_error_message(action, *session_);
      if (outcome_.failure_cause.empty()) outcome_.failure_cause = cause_of(action, result);
      return fail(action);
    }
    return true;
  }

  // Into the script, with the CustomActionData the action has now.
  void schedule(const platform::CustomActionRow& row) {
    const ScriptPhase phase = (row.type & platform::kCustomActionRollback) != 0 ? ScriptPhase::Rollback
                              : (row.type & platform::kCustomActionCommit) != 0 ? ScriptPhase::Commit
                                                                                  : ScriptPhase::Deferred;
    if (phase != ScriptPhase::Deferred) library_of(row);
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
            if (result != 0) keep_error_message(row.action, *session);
          }
          return result;
        },
        (row.type & platform::kCustomActionContinue) != 0,
        phase == ScriptPhase::Rollback ? InstallScript::Reached([this, row, script_call] { return keep_rollback(row, script_call); })
        : phase == ScriptPhase::Commit ? InstallScript::Reached([this, row, script_call] { return keep_commit(row, script_call); })
                                       : InstallScript::Reached());
  }

  // A rollback action the play reached, kept on disk with its library.
  bool keep_rollback(const platform::CustomActionRow& row, const ScriptCall& call) {
    const std::vector<std::uint8_t>* library = library_of(row);
    return library != nullptr && journal_.record_action(row, *library, call);
  }
  // A commit action, kept so that a run killed while committing is finished.
  bool keep_commit(const platform::CustomActionRow& row, const ScriptCall& call) {
    const std::vector<std::uint8_t>* library = library_of(row);
    return library != nullptr && journal_.record_commit(row, *library, call);
  }
  // The library a scheduled rollback or commit action needs, read when it
  // was scheduled: an uninstall playing the kept package removes that
  // package before its commit phase.
  const std::vector<std::uint8_t>* library_of(const platform::CustomActionRow& row) {
    auto found = script_libraries_.find(row.source);
    if (found == script_libraries_.end()) {
      std::optional<std::vector<std::uint8_t>> bytes = platform::read_binary_row(request_.database, row.source);
      if (!bytes) return nullptr;
      found = script_libraries_.emplace(row.source, std::move(*bytes)).first;
    }
    return &found->second;
  }

  // An uninstall of the installed product first frees the room the product
  // kept for it: everything it writes goes there, so a full disk lets it run.
  void free_room() {
    if (!registration_) return;
    const std::string code = session_->property("ProductCode");
    if (request_.mode != "uninstall" || find_installed_product(code)) name_a_stranger_at_the_room(code);
    if (request_.mode != "uninstall") return;
    if (!find_installed_product(code) || !free_uninstall_room(code)) return;
    room_freed_ = true;
    journal_.record_room_freed(code);  // a script that can't be begun fails the run itself
  }
  // What stands at the room's name and is not the product's room is said,
  // with what the run does with it.
  void name_a_stranger_at_the_room(const std::string& code) {
    const std::string stranger = stranger_at_uninstall_room(code);
    if (stranger.empty()) return;
    const bool folder = stranger == "a folder";
    const bool uninstall = request_.mode == "uninstall";
    report_(uninstall_room_path(code) + " is " + stranger + ", not the room kept for the product's uninstall: " +
            (folder      ? "left as it is"
             : uninstall ? "the name is removed, nothing it leads to"
                         : "a new room takes the name, nothing it leads to is written"));
  }
  // A rolled-back uninstall keeps the room again; one that can't is named.
  void make_room_again() {
    if (!room_freed_) return;
    const std::string code = session_->property("ProductCode");
    if (const RoomKept kept = keep_uninstall_room(code, false); !kept) {
      outcome_.not_rolled_back.push_back(kept.why_not);
    }
  }

  // The kept copy of the installed package is played only whole: a damaged
  // one would fail half-way, or remove what it no longer knows.
  void refuse_a_damaged_kept_package() const {
    const std::optional<InstalledProduct> installed = find_installed_product(session_->property("ProductCode"));
    std::error_code error;
    if (installed && !installed->kept_package_whole &&
        std::filesystem::equivalent(installed->kept_package, request_.database, error)) {
      throw std::runtime_error("the kept package " + request_.database.string() +
                               " is damaged; uninstall with the product's own package");
    }
  }

  // An installed product of this code gets replaced: a newer or older
  // version is upgraded, the same one reinstalled, with its users' profiles
  // and settings kept.
  void find_installed_version() {
    const std::string code = session_->property("ProductCode");
    const std::optional<InstalledProduct> installed = find_installed_product(code);
    if (!installed) return;
    if (installed->version != session_->property("ProductVersion")) {
      session_->set_property("OLDERVERSIONBEINGUPGRADED", code);
      report_("installed version " + installed->version + " is upgraded");
    } else {
      session_->set_property("REINSTALL", "ALL");
    }
  }

  // The product's registration is the script's last deferred step: what
  // registers an installation that took, or unregisters a removal.
  void schedule_registration() {
    if (!registration_ || registered_) return;
    registered_ = true;
    const bool install = request_.mode != "uninstall";
    const char* name = install ? "RegisterProduct" : "UnregisterProduct";
    script_.add(ScriptPhase::Rollback, name, [registration = registration_] { return registration->undo(); });
    script_.add(ScriptPhase::Deferred, name, [registration = registration_, install] {
      return install ? registration->register_product() : registration->unregister_product();
    });
  }

  // The run goes on to `stage`; false when it was asked to stop instead.
  bool enter(RunStage stage) { return request_.stop == nullptr || request_.stop->enter(stage); }

  bool play_script() {
    schedule_registration();
    InstallScript::CommitHooks hooks;
    hooks.before = [this](ScriptPhase phase, const std::string& name) {
      if (phase == ScriptPhase::Rollback) enter(RunStage::RollingBack);
      stop_point(std::string("before ") + std::string(phase_name(phase)) + " " + name);
    };
    hooks.go_on = [this](ScriptPhase next) {
      return enter(next == ScriptPhase::Commit ? RunStage::Committing : RunStage::Playing);
    };
    hooks.begin = [this] { journal_.begin_commit(); };
    hooks.played = [this] { journal_.commit_played(); };
    bool stopped = false;
    const std::string failed = script_.play(
        [this](ScriptPhase phase, const std::string& name, std::uint32_t result) {
          report_(std::string(phase_name(phase)) + " " + name + " " + std::to_string(result));
          stop_point(std::string("after ") + std::string(phase_name(phase)) + " " + name);
          if (phase == ScriptPhase::Deferred && result != 0 && outcome_.failure_cause.empty()) {
            outcome_.failure_cause = cause_of(name, result);
          }
          if (phase == ScriptPhase::Rollback && name.ends_with(" (not kept)")) {
            if (outcome_.failure_cause.empty()) {
              outcome_.failure_cause = "the rollback script in C:\\Config.Msi can't be written (the disk full?)";
            }
          } else if (phase == ScriptPhase::Rollback && result != 0) {
            outcome_.not_rolled_back.push_back(name + ": " + cause_of(name, result));
          }
        },
        hooks, &stopped);
    committed_ = failed.empty() && !stopped;
    if (stopped) {
      outcome_.stopped_after = failed.empty() ? last_action_ : failed;
      return fail(outcome_.stopped_after.empty() ? std::string(platform::kInstallFinalizeAction) : outcome_.stopped_after);
    }
    return committed_ || fail(failed);
  }

  // The last error message a failed action sent (its record's text): it
  // names the cause better than the action's result does.
  void keep_error_message(const std::string& action, const InstallerSession& session) {
    for (const InstallerSession::Message& message : session.messages()) {
      if ((message.type & 0xFF000000u) != platform::kInstallMessageError) continue;
      for (const std::string& field : message.fields) {
        if (!field.empty()) {
          said_[action] = field;
          break;
        }
      }
    }
  }

  // What a failed action's result says, with the place that tells more.
  std::string cause_of(const std::string& name, std::uint32_t result) const {
    if (auto said = said_.find(name); said != said_.end()) return said->second;
    if (name == platform::kInstallFilesAction || name == platform::kRemoveFilesAction) {
      return files_->last_error().empty() ? "error " + std::to_string(result) : files_->last_error();
    }
    if (name == "RegisterProduct" || name == "UnregisterProduct") {
      return registration_ && !registration_->last_error().empty() ? registration_->last_error()
                                                                    : "the product's registration can't be written";
    }
    if (result == kErrorBadEnvironment) {
      return "the driver installer tool failed (error 10); C:\\Log\\DifXActions.log tells why";
    }
    return "error " + std::to_string(result) + "; C:\\Log\\CustomActions.log tells more";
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
      if (outcome_.failure_cause.empty()) outcome_.failure_cause = complaint;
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
  std::map<std::string, std::vector<std::uint8_t>> script_libraries_;  // by Binary row
  std::shared_ptr<ProductRegistration> registration_;  // none for a database without a product code
  bool room_freed_ = false;  // the room kept for this uninstall
  bool registered_ = false;                             // its step is in the script
  bool committed_ = false;                              // the script played to its end
  std::string last_action_;                             // the last immediate action that ran
  InstallScript script_;
  PlayOutcome outcome_;
  std::map<std::string, std::string> said_;  // a failed deferred action's error message, by action
};

}  // namespace

PlayOutcome play_sequence(const PlayRequest& request, const std::function<void(const std::string&)>& report) {
  Player player(request, report);
  return player.play();
}

}  // namespace sequence_runner
