// The machine_settings table of the machine database.
#include "platform/process/machine_settings.h"

#include "platform/machine/machine_db.h"

namespace platform {

namespace {

// Keeps named text values in one table, which each operation first creates if needed, so callers
// need no set-up step for it. The name column's collation ignores ASCII case, so Foo and foo share
// one row.
void ensure_table(MachineDb& db) {
  db.exec("CREATE TABLE IF NOT EXISTS machine_settings ("
          " name TEXT PRIMARY KEY COLLATE NOCASE,"
          " value TEXT NOT NULL)");
}

}  // namespace

std::optional<std::string> read_machine_setting(MachineDb& db, std::string_view name) {
  ensure_table(db);
  DbStatement query = db.prepare("SELECT value FROM machine_settings WHERE name = ?1");
  query.bind(1, name);
  if (!query.step()) return std::nullopt;
  return query.column_text(0);
}

void write_machine_setting(MachineDb& db, std::string_view name, std::string_view value) {
  ensure_table(db);
  // Insert and replace are one statement, so a second writer of the same name updates the row
  // instead of failing on the primary key.
  DbStatement update = db.prepare(
      "INSERT INTO machine_settings (name, value) VALUES (?1, ?2)"
      " ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  update.bind(1, name).bind(2, value);
  update.step();
}

void erase_machine_setting(MachineDb& db, std::string_view name) {
  ensure_table(db);
  DbStatement erase = db.prepare("DELETE FROM machine_settings WHERE name = ?1");
  erase.bind(1, name);
  // Erasing a name that has no row changes nothing.
  erase.step();
}

}  // namespace platform
