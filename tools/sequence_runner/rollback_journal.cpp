// The run's rollback script in the machine's installer folder.
#include "tools/sequence_runner/rollback_journal.h"

#include <cstdlib>
#include <exception>
#include <sstream>

#include "platform/files/path_mapping.h"
#include "platform/installer/interrupted_installation.h"
#include "platform/machine/machine_db.h"
#include "tools/sequence_runner/install_script.h"
#include "tools/sequence_runner/product_files.h"
#include "tools/sequence_runner/product_registration.h"
#include "tools/sequence_runner/sequence_player.h"
#include "tools/sequence_runner/uninstall_room.h"

namespace sequence_runner {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = platform::kRollbackScriptFolder;
constexpr const char* kScript = platform::kRollbackScript;
// Beside the script: the files the run moved aside instead of removing them.
constexpr const char* kAsideFolder = "Removed Files";

// Kinds of operation, each undoing one thing the run did.
constexpr const char* kAction = "action";          // name; text: entry point; bytes: none (library by source)
constexpr const char* kWritten = "written";        // name: file; bytes: earlier bytes, NULL when the run made it
constexpr const char* kFolderMade = "folder";      // name: folder the run made
// name: file; text: its security; bytes: what it held, or NULL with data: where it was moved aside
constexpr const char* kRemoved = "removed";
constexpr const char* kRegistration = "registration";  // name: product code; bytes: earlier values, NULL for no key
constexpr const char* kCommit = "commit";          // as an action, played forward in the commit phase
constexpr const char* kRoom = "room";              // name: product code whose uninstall room the run freed

// A removed file's Windows path, owner and access list, one a line (the
// list "sid:mask ..." or "none"); empty for a file without a record.
std::string encode_security(const std::string& windows_path, const std::optional<platform::FileSecurity>& security) {
  if (!security) return {};
  std::string access = security->dacl ? "" : "none";
  for (const platform::AccessEntry& entry : security->dacl.value_or(std::vector<platform::AccessEntry>{})) {
    access += entry.sid + ":" + std::to_string(entry.mask) + " ";
  }
  return windows_path + "\n" + security->owner + "\n" + access;
}

// Sets the record again on the file written back; a text that is not whole sets nothing.
void restore_security(const std::string& text) {
  std::istringstream in(text);
  std::string windows_path, access;
  platform::FileSecurity security;
  if (!std::getline(in, windows_path) || !std::getline(in, security.owner) || !std::getline(in, access)) return;
  if (access != "none") {
    security.dacl.emplace();
    std::istringstream entries(access);
    for (std::string entry; entries >> entry;) {
      const std::size_t colon = entry.rfind(':');
      if (colon == std::string::npos || colon == 0) return;
      security.dacl->push_back({entry.substr(0, colon),
                                static_cast<std::uint32_t>(std::strtoul(entry.c_str() + colon + 1, nullptr, 10))});
    }
  }
  platform::restore_file_security(windows_path, security);
}

std::optional<fs::path> host(const char* windows_path) {
  const platform::MappedPath mapped = platform::map_windows_path(windows_path);
  if (!mapped) return std::nullopt;
  return mapped.host();
}

void create_tables(platform::MachineDb& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS operations (seq INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL,"
      " name TEXT NOT NULL, text TEXT NOT NULL, bytes BLOB, source TEXT, data TEXT, product TEXT, user TEXT)");
  db.exec("CREATE TABLE IF NOT EXISTS libraries (source TEXT PRIMARY KEY, bytes BLOB NOT NULL)");
}

// The script and SQLite's files beside it, what was moved aside, and the
// folder when that leaves it empty.
void remove_script(const fs::path& script) {
  std::error_code ignored;
  fs::remove_all(script.parent_path() / kAsideFolder, ignored);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(script.string() + suffix, ignored);
  if (const std::optional<fs::path> command = host(platform::kRollbackCommand)) fs::remove(*command, ignored);
  fs::remove(script.parent_path(), ignored);  // only when empty
}

// Written whole, its folders made as the machine makes them; a file still
// in place with these bytes is left as it is.
bool write_back(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  return make_host_folders(path.parent_path()) && (holds_bytes(path, bytes) || write_whole_file(path, bytes));
}

}  // namespace

RollbackJournal::RollbackJournal(std::string command) : command_(std::move(command)) {}
RollbackJournal::~RollbackJournal() = default;

bool RollbackJournal::record(const char* kind, const std::string& name, const std::string& text,
                             const std::optional<std::vector<std::uint8_t>>& bytes, const std::string& data) {
  try {
    if (!db_) {
      const std::optional<fs::path> script = host(kScript);
      if (!script || platform::create_windows_directories(kFolder) != platform::kErrorSuccess) return false;
      begun_ = true;
      // Written first: a run cut short is then always said with its command.
      if (!command_.empty()) platform::record_installation_command(command_);
      db_ = std::make_unique<platform::MachineDb>(script->string());
      create_tables(*db_);
    }
    auto insert = db_->prepare("INSERT INTO operations (kind, name, text, bytes, data) VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, kind).bind(2, name).bind(3, text);
    if (data.empty()) {
      insert.bind_null(5);
    } else {
      insert.bind(5, data);
    }
    if (bytes) {
      insert.bind_blob(4, *bytes);
    } else {
      insert.bind_null(4);
    }
    insert.step();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool RollbackJournal::record_action(const platform::CustomActionRow& row, const std::vector<std::uint8_t>& library,
                                    const ScriptCall& call) {
  return record_call(kAction, row, library, call);
}

bool RollbackJournal::record_commit(const platform::CustomActionRow& row, const std::vector<std::uint8_t>& library,
                                    const ScriptCall& call) {
  return record_call(kCommit, row, library, call);
}

void RollbackJournal::begin_commit() {
  if (!db_) return;
  try {
    db_->exec("DELETE FROM operations WHERE kind <> 'commit'");
  } catch (const std::exception&) {
    // Nothing may roll back what commits: without the switch the script goes.
    discard();
  }
}

void RollbackJournal::commit_played() {
  if (!db_) return;
  try {
    db_->exec("DELETE FROM operations WHERE seq = (SELECT MIN(seq) FROM operations WHERE kind = 'commit')");
  } catch (const std::exception&) {
  }
}

bool RollbackJournal::record_registration(const std::string& code, const std::optional<std::string>& earlier) {
  return record(kRegistration, code, "",
                earlier ? std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(earlier->begin(), earlier->end()))
                        : std::nullopt);
}

bool RollbackJournal::record_call(const char* kind, const platform::CustomActionRow& row,
                                  const std::vector<std::uint8_t>& library, const ScriptCall& call) {
  if (!record(kind, row.action, row.target, std::nullopt)) return false;
  try {
    const std::int64_t seq = db_->last_insert_rowid();
    auto keep = db_->prepare("INSERT OR IGNORE INTO libraries (source, bytes) VALUES (?, ?)");
    keep.bind(1, row.source).bind_blob(2, library);
    keep.step();
    auto fill = db_->prepare("UPDATE operations SET source = ?, data = ?, product = ?, user = ? WHERE seq = ?");
    fill.bind(1, row.source).bind(2, call.data).bind(3, call.product).bind(4, call.user).bind(5, seq);
    fill.step();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool RollbackJournal::record_file_written(const fs::path& path, const std::optional<std::vector<std::uint8_t>>& earlier) {
  return record(kWritten, path.string(), "", earlier);
}

bool RollbackJournal::record_folder_made(const fs::path& path) { return record(kFolderMade, path.string(), "", std::nullopt); }

bool RollbackJournal::record_file_removed(const fs::path& path, const std::vector<std::uint8_t>& bytes,
                                          const std::string& windows_path,
                                          const std::optional<platform::FileSecurity>& security) {
  return record(kRemoved, path.string(), encode_security(windows_path, security), bytes);
}

bool RollbackJournal::record_room_freed(const std::string& code) { return record(kRoom, code, "", std::nullopt); }

std::optional<fs::path> RollbackJournal::aside_place() {
  const std::optional<fs::path> script = host(kScript);
  if (!script) return std::nullopt;
  const fs::path folder = script->parent_path() / kAsideFolder;
  begun_ = true;
  if (!make_host_folders(folder)) return std::nullopt;
  std::error_code error;
  fs::path place;
  do {
    place = folder / std::to_string(++aside_count_);
  } while (fs::exists(place, error) || fs::is_symlink(place, error));
  return place;
}

bool RollbackJournal::record_file_moved_aside(const fs::path& path, const fs::path& aside,
                                              const std::string& windows_path,
                                              const std::optional<platform::FileSecurity>& security) {
  return record(kRemoved, path.string(), encode_security(windows_path, security), std::nullopt, aside.string());
}

void RollbackJournal::discard() {
  if (!begun_) return;
  begun_ = false;
  db_.reset();
  if (const std::optional<fs::path> script = host(kScript)) remove_script(*script);
}

bool play_interrupted_rollback(const std::function<void(const std::string&)>& report) {
  const std::optional<fs::path> script = host(kScript);
  std::error_code error;
  if (!script || !fs::exists(*script, error)) return false;
  std::optional<std::string> room_for;  // the product whose uninstall room the run freed
  try {
    platform::MachineDb db(script->string());
    create_tables(db);
    // Only commit actions left: the run was killed in its commit phase.
    auto uncommitted = db.prepare("SELECT COUNT(*) FROM operations WHERE kind <> 'commit'");
    uncommitted.step();
    const bool committing = uncommitted.column_int(0) == 0;
    report(committing ? "finishing an interrupted installation" : "rolling back an interrupted installation");
    ActionLibraries libraries([&db](const std::string& source) -> std::optional<std::vector<std::uint8_t>> {
      auto row = db.prepare("SELECT bytes FROM libraries WHERE source = ?");
      row.bind(1, source);
      if (!row.step()) return std::nullopt;
      return row.column_blob(0);
    });
    // The operations after the last one played, in playing order: one whose
    // record could not be dropped (a full disk) is still played once.
    std::optional<std::int64_t> played;
    for (;;) {
      auto next = db.prepare(committing ? "SELECT seq, kind, name, text, bytes, source, data, product, user FROM operations"
                                          " WHERE ?1 IS NULL OR seq > ?1 ORDER BY seq ASC LIMIT 1"
                                        : "SELECT seq, kind, name, text, bytes, source, data, product, user FROM operations"
                                          " WHERE ?1 IS NULL OR seq < ?1 ORDER BY seq DESC LIMIT 1");
      if (played) {
        next.bind(1, *played);
      } else {
        next.bind_null(1);
      }
      if (!next.step()) break;
      const std::int64_t seq = next.column_int(0);
      played = seq;
      const std::string kind = next.column_text(1);
      const fs::path path = next.column_text(2);
      if (kind == kCommit && !committing) {
        // Kept for a commit phase the run never began.
      } else if (kind == kAction || kind == kCommit) {
        std::string complaint;
        EntryPoint* entry = libraries.entry_point(next.column_text(5), next.column_text(3), complaint);
        std::uint32_t result = kRunFailed;
        if (entry == nullptr) {
          report(next.column_text(2) + ": " + complaint);
        } else {
          result = call_in_script(entry, committing ? platform::InstallPhase::Commit : platform::InstallPhase::Rollback,
                                  ScriptCall{next.column_text(6), next.column_text(7), next.column_text(8)});
        }
        report(std::string(phase_name(committing ? ScriptPhase::Commit : ScriptPhase::Rollback)) + " " +
               next.column_text(2) + " " + std::to_string(result));
      } else if (kind == kWritten) {
        if (next.column_is_null(4)) {
          fs::remove(path, error);
        } else {
          write_back(path, next.column_blob(4));
        }
      } else if (kind == kFolderMade) {
        fs::remove(path, error);  // only when empty: something else may have moved in
      } else if (kind == kRemoved) {
        // A file not written back, or without its record, leaves the machine not as it was.
        if (next.column_is_null(4)) {
          const fs::path aside = next.column_text(6);
          if (fs::exists(aside, error) || fs::is_symlink(aside, error)) {
            if (move_back(aside, path)) {
              restore_security(next.column_text(3));
            } else {
              report("rollback: " + path.string() + " could not be moved back");
            }
          } else if (!fs::exists(path, error)) {
            // One the killed run had not moved yet is still in place.
            report("rollback: " + path.string() + " could not be moved back");
          }
        } else if (write_back(path, next.column_blob(4))) {
          restore_security(next.column_text(3));
        } else {
          report("rollback: " + path.string() + " could not be written back");
        }
      } else if (kind == kRoom) {
        room_for = next.column_text(2);  // made once the script is gone, in the room it took
      } else if (kind == kRegistration) {
        std::optional<RegistrationValues> earlier;
        if (!next.column_is_null(4)) {
          const std::vector<std::uint8_t> bytes = next.column_blob(4);
          earlier = decode_registration(std::string(bytes.begin(), bytes.end()));
        }
        restore_registration(next.column_text(2), earlier);
      }
      try {
        auto done = db.prepare("DELETE FROM operations WHERE seq = ?");
        done.bind(1, seq);
        done.step();
      } catch (const std::exception&) {
        // Played all the same; a kill from here on plays it again.
      }
    }
  } catch (const std::exception& failure) {
    report(std::string("the interrupted installation's rollback script can't be read: ") + failure.what());
  }
  remove_script(*script);
  if (room_for) {
    if (const RoomKept kept = keep_uninstall_room(*room_for, false); !kept) {
      report("rollback: " + kept.why_not);
    }
  }
  return true;
}

}  // namespace sequence_runner
