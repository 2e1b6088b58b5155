// Privileges and file security records in the machine database.
#include "platform/security/file_security.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>

#include "platform/files/path_mapping.h"
#include "platform/machine/machine_db.h"
#include "platform/machine/machine_root.h"
#include "platform/process/machine_settings.h"
#include "platform/registry/user_sid.h"

namespace platform {

namespace {

// Answers whether a privilege is held, and keeps the owner and access list of files as rows of one
// database table. The file functions turn a path into a normalized host path, which is the row's
// key, and create the table if needed before they use it. The setters check their SIDs first and
// then go through change_record, which reads, changes and writes a record in one transaction. A
// file without a row reads as owned by the current user with no access list.
constexpr std::array<std::string_view, 8> kKnownPrivileges = {
    "SeDebugPrivilege",   "SeTakeOwnershipPrivilege", "SeBackupPrivilege",      "SeRestorePrivilege",
    "SeShutdownPrivilege", "SeSecurityPrivilege",     "SeLoadDriverPrivilege", "SeImpersonatePrivilege",
};

std::string setting_name(std::string_view privilege) { return "privilege " + std::string(privilege); }

void ensure_table(MachineDb& db) {
  db.exec("CREATE TABLE IF NOT EXISTS file_security (path TEXT PRIMARY KEY, owner TEXT NOT NULL, dacl TEXT)");
}

// One line per entry, the SID, a space and the mask in decimal: Everyone with mask 0x10 becomes
// "S-1-1-0 16". The setters let only well-formed SIDs through, which hold no blanks, so
// decode_dacl can split on whitespace.
std::string encode_dacl(const std::vector<AccessEntry>& dacl) {
  std::ostringstream out;
  for (const AccessEntry& entry : dacl) out << entry.sid << " " << entry.mask << "\n";
  return out.str();
}

// Reads pairs until one fails to parse, so empty text gives an empty list. That differs from no
// list at all, which write_record stores as NULL.
std::vector<AccessEntry> decode_dacl(const std::string& text) {
  std::vector<AccessEntry> dacl;
  std::istringstream in(text);
  AccessEntry entry;
  while (in >> entry.sid >> entry.mask) dacl.push_back(entry);
  return dacl;
}

// The record's key: the host path, so every spelling of one file meets.
Win32Error record_key(std::string_view windows_path, std::string& key) {
  MappedPath mapped = map_windows_path(windows_path);
  if (!mapped) return mapped.error();
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be examined counts as not found.
  if (!std::filesystem::exists(mapped.host(), error)) return kErrorFileNotFound;
  key = mapped.host().lexically_normal().string();
  return kErrorSuccess;
}

FileSecurity read_record(MachineDb& db, const std::string& key) {
  FileSecurity security;
  // The default owner, kept when the select below finds no row.
  security.owner = current_user_sid();
  DbStatement select = db.prepare("SELECT owner, dacl FROM file_security WHERE path = ?");
  select.bind(1, key);
  if (select.step()) {
    security.owner = select.column_text(0);
    if (!select.column_is_null(1)) security.dacl = decode_dacl(select.column_text(1));
  }
  return security;
}

void write_record(MachineDb& db, const std::string& key, const FileSecurity& security) {
  // path is the primary key, so an existing row is replaced whole. Callers must pass the complete
  // record, not just the changed field.
  DbStatement upsert = db.prepare("INSERT OR REPLACE INTO file_security (path, owner, dacl) VALUES (?, ?, ?)");
  upsert.bind(1, key).bind(2, security.owner);
  if (security.dacl) {
    upsert.bind(3, encode_dacl(*security.dacl));
  } else {
    upsert.bind_null(3);
  }
  upsert.step();
}

// Change receives the record as it reads now, so a setter that touches one field keeps the other.
// For a file without a row the defaults are written too: setting only the access list also stores
// the current user's SID as owner.
template <typename Change>
Win32Error change_record(std::string_view windows_path, Change change) {
  std::string key;
  const Win32Error error = record_key(windows_path, key);
  if (error != kErrorSuccess) return error;
  MachineDb db(MachineRoot::current());
  ensure_table(db);
  DbTransaction transaction(db);
  FileSecurity security = read_record(db, key);
  change(security);
  write_record(db, key, security);
  transaction.commit();
  return kErrorSuccess;
}

}  // namespace

Win32Error adjust_privilege(std::string_view name, bool /*enable*/) {
  if (std::find(kKnownPrivileges.begin(), kKnownPrivileges.end(), name) == kKnownPrivileges.end())
    return kErrorNoSuchPrivilege;
  MachineDb db(MachineRoot::current());
  // A privilege with no stored setting counts as held; any stored value other than "held" gives
  // kErrorNotAllAssigned.
  return read_machine_setting(db, setting_name(name)).value_or("held") == "held" ? kErrorSuccess
                                                                                   : kErrorNotAllAssigned;
}

void set_privilege_held(MachineDb& db, std::string_view name, bool held) {
  write_machine_setting(db, setting_name(name), held ? "held" : "absent");
}

Win32Error get_file_security(std::string_view windows_path, FileSecurity& security) {
  std::string key;
  const Win32Error error = record_key(windows_path, key);
  if (error != kErrorSuccess) return error;
  MachineDb db(MachineRoot::current());
  ensure_table(db);
  security = read_record(db, key);
  return kErrorSuccess;
}

Win32Error set_file_owner(std::string_view windows_path, std::string_view sid) {
  if (!is_well_formed_sid(sid)) return kErrorInvalidParameter;
  return change_record(windows_path, [&](FileSecurity& security) { security.owner = std::string(sid); });
}

Win32Error set_file_dacl(std::string_view windows_path, const std::vector<AccessEntry>& dacl) {
  // Every entry is checked before the record is touched, so one malformed SID leaves the old list
  // in place.
  for (const AccessEntry& entry : dacl)
    if (!is_well_formed_sid(entry.sid)) return kErrorInvalidParameter;
  return change_record(windows_path, [&](FileSecurity& security) { security.dacl = dacl; });
}

Win32Error set_file_security(std::string_view windows_path, const FileSecurity& security) {
  if (!is_well_formed_sid(security.owner)) return kErrorInvalidParameter;
  if (security.dacl) {
    for (const AccessEntry& entry : *security.dacl)
      if (!is_well_formed_sid(entry.sid)) return kErrorInvalidParameter;
  }
  // Replaces owner and list together; a security without a list clears the stored one.
  return change_record(windows_path, [&](FileSecurity& record) { record = security; });
}

Win32Error restore_file_security(std::string_view windows_path, const FileSecurity& security) {
  std::string key;
  const Win32Error error = record_key(windows_path, key);
  if (error != kErrorSuccess) return error;
  // What a file without a record reads is no record: none is kept for it.
  if (security.owner == current_user_sid() && !security.dacl) {
    MachineDb db(MachineRoot::current());
    ensure_table(db);
    // Deleting is enough, since read_record then supplies these same values. It also succeeds when
    // there was no row.
    db.prepare("DELETE FROM file_security WHERE path = ?").bind(1, key).step();
    return kErrorSuccess;
  }
  FileSecurity now;
  // The default record was handled above, so a match here means that the row already says this and
  // needs no write.
  if (get_file_security(windows_path, now) == kErrorSuccess && now.owner == security.owner && now.dacl == security.dacl) {
    return kErrorSuccess;
  }
  return set_file_security(windows_path, security);
}

// Takes no Windows path and does not ask whether the file exists, because the entry is already
// gone when this is called.
void forget_file_security(const std::filesystem::path& host) {
  const std::string key = host.lexically_normal().string();
  try {
    MachineDb db(MachineRoot::current());
    ensure_table(db);
    DbStatement drop = db.prepare("DELETE FROM file_security WHERE path = ? OR substr(path, 1, ?) = ?");
    // The slash ends the prefix at a folder boundary: for "/r/Data" the first 8 characters must be
    // "/r/Data/", which takes "/r/Data/Sub" along but leaves "/r/Database" alone.
    drop.bind(1, key).bind(2, static_cast<std::int64_t>(key.size() + 1)).bind(3, key + "/");
    drop.step();
  } catch (const std::exception&) {
    // A machine without its database keeps no records to drop.
  }
}

void move_file_security(const std::filesystem::path& from_host, const std::filesystem::path& to_host) {
  const std::string from = from_host.lexically_normal().string();
  const std::string to = to_host.lexically_normal().string();
  // Without this return, the delete below would drop the very records that are to be kept.
  if (from == to) return;
  try {
    MachineDb db(MachineRoot::current());
    ensure_table(db);
    DbTransaction transaction(db);
    // What the move replaced loses its record; what moved keeps its own.
    DbStatement drop = db.prepare("DELETE FROM file_security WHERE path = ? OR substr(path, 1, ?) = ?");
    // The target's rows must go before the update, because a moved row with the same path would
    // break the primary key.
    drop.bind(1, to).bind(2, static_cast<std::int64_t>(to.size() + 1)).bind(3, to + "/");
    drop.step();
    DbStatement move = db.prepare(
        "UPDATE file_security SET path = ? || substr(path, ?) WHERE path = ? OR substr(path, 1, ?) = ?");
    // Only the leading part of each path is swapped. Moving "/r/a" to "/r/b" keeps what starts at
    // character 5: "/r/a/x" keeps "/x" and becomes "/r/b/x", while "/r/a" keeps nothing and
    // becomes "/r/b".
    move.bind(1, to).bind(2, static_cast<std::int64_t>(from.size() + 1)).bind(3, from);
    move.bind(4, static_cast<std::int64_t>(from.size() + 1)).bind(5, from + "/");
    move.step();
    transaction.commit();
  } catch (const std::exception&) {
  }
}

// Old entries whose SID is not named again keep their order and come first; the new ones follow in
// theirs. Duplicates within the new entries are not merged.
std::vector<AccessEntry> merge_access_entries(const std::vector<AccessEntry>& old_dacl,
                                              const std::vector<AccessEntry>& entries) {
  std::vector<AccessEntry> merged;
  for (const AccessEntry& entry : old_dacl) {
    const bool replaced = std::any_of(entries.begin(), entries.end(),
                                      [&](const AccessEntry& added) { return added.sid == entry.sid; });
    if (!replaced) merged.push_back(entry);
  }
  merged.insert(merged.end(), entries.begin(), entries.end());
  return merged;
}

}  // namespace platform
