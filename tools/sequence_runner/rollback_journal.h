// The rollback script a run keeps on disk as it goes, in the machine's
// "C:\Config.Msi" as the installer keeps its own: each rollback action the
// play reached (with its library and the data it was given), and before each
// file the run writes, makes or removes, what undoes it (the earlier bytes).
// A file the run removes is moved aside into the script's folder (the same
// file system: no room needed) and moved back by a rollback.
// A run that ends discards it, having rolled back itself or not needing to;
// a run that was killed leaves it, and the next run plays it back, newest
// first, before anything else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/installer/installer_tables.h"
#include "platform/security/file_security.h"
#include "tools/sequence_runner/action_libraries.h"

namespace platform {
class MachineDb;
}

namespace sequence_runner {

class RollbackJournal {
 public:
  // `command` (what started the run) is kept beside the script, for the
  // programs that find it after the run was cut short.
  explicit RollbackJournal(std::string command = {});
  ~RollbackJournal();  // closes the script; it stays on disk unless discarded
  RollbackJournal(const RollbackJournal&) = delete;
  RollbackJournal& operator=(const RollbackJournal&) = delete;

  // Each record is on disk when it returns; false when it could not be
  // written (what it undoes must then not be done).
  bool record_action(const platform::CustomActionRow& row, const std::vector<std::uint8_t>& library,
                     const ScriptCall& call);
  bool record_file_written(const std::filesystem::path& path, const std::optional<std::vector<std::uint8_t>>& earlier);
  bool record_folder_made(const std::filesystem::path& path);
  // A file about to be removed: its bytes and, when it has one, its owner
  // and access list (set again through its Windows path).
  bool record_file_removed(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                           const std::string& windows_path, const std::optional<platform::FileSecurity>& security);
  // Where a file to be removed can be moved aside: a new name in the
  // script's folder; nullopt when the folder can't be made.
  std::optional<std::filesystem::path> aside_place();
  // A file about to be moved to `aside` (from aside_place()) instead of
  // removed, with its owner and access list as above.
  bool record_file_moved_aside(const std::filesystem::path& path, const std::filesystem::path& aside,
                               const std::string& windows_path,
                               const std::optional<platform::FileSecurity>& security);
  // The room kept for the uninstall of product `code`, freed by the run.
  bool record_room_freed(const std::string& code);
  // The product's Uninstall key before the run changed it (nullopt: none).
  bool record_registration(const std::string& code, const std::optional<std::string>& earlier);

  // The commit phase: each commit action is kept with its library, then the
  // rollback operations go at once, so a run killed from here on is
  // finished by the next one, never rolled back; each commit action leaves
  // the script once it ran.
  bool record_commit(const platform::CustomActionRow& row, const std::vector<std::uint8_t>& library,
                     const ScriptCall& call);
  void begin_commit();
  void commit_played();

  // The run is over: the script goes, and what was moved aside with it.
  void discard();

 private:
  bool record(const char* kind, const std::string& name, const std::string& text,
              const std::optional<std::vector<std::uint8_t>>& bytes, const std::string& data = {});
  bool record_call(const char* kind, const platform::CustomActionRow& row, const std::vector<std::uint8_t>& library,
                   const ScriptCall& call);
  std::unique_ptr<platform::MachineDb> db_;  // opened with the first record
  bool begun_ = false;  // the script was made (whole or not): discard removes it
  const std::string command_;
  unsigned aside_count_ = 0;
};

// Plays back the script a killed run left, newest first, each operation
// gone from it once it ran, then removes it; `report` gets a line saying
// so and one line per operation ("rollback InstallDriver_Rollback 0").
// A run killed in its commit phase is finished instead: its remaining
// commit actions run in their order ("commit CleanupInstallation 0").
// False when there was none.
bool play_interrupted_rollback(const std::function<void(const std::string&)>& report);

}  // namespace sequence_runner
