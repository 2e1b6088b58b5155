// Rows of the custom-action, sequence, property and file tables.
#include "platform/installer/installer_tables.h"

#include "platform/installer/installer_database.h"
#include "platform/machine/machine_db.h"

namespace platform {

namespace {

// Opens the file for writing, with every table in place.
MachineDb writable(const std::filesystem::path& file) {
  // The tables have to exist before the caller prepares its INSERT. This runs on every write, so
  // writers can be called in any order on a new file.
  create_installer_database(file);
  return MachineDb(file.string());
}

// Opens an existing file only, read-only: a reader never leaves an empty
// database behind, nor changes the package it plays.
MachineDb readable(const std::filesystem::path& file) {
  // The error_code overload doesn't throw, so a path that is missing or can't be examined ends in
  // MachineDbError like the readers' other failures.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) throw MachineDbError("no installer database at " + file.string());
  return MachineDb(file.string(), MachineDb::ReadOnly::kYes);
}

}  // namespace

void add_custom_action(const std::filesystem::path& file, const CustomActionRow& row) {
  MachineDb db = writable(file);
  // Action is the table's primary key, so adding an action again replaces its whole row, fields
  // left empty included.
  db.prepare("INSERT OR REPLACE INTO \"CustomAction\" (\"Action\", \"Type\", \"Source\", \"Target\", \"DataProperty\")"
             " VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind(1, row.action)
      .bind(2, static_cast<std::int64_t>(row.type))
      .bind(3, row.source)
      .bind(4, row.target)
      .bind(5, row.data_property)
      .step();
}

// The number alone decides the place in the mode's sequence, not the order of the calls: rows
// added as 30 and then 10 are read back as 10, 30.
void add_sequence_action(const std::filesystem::path& file, std::string_view mode, int number, std::string_view action) {
  MachineDb db = writable(file);
  db.prepare("INSERT OR REPLACE INTO \"Sequence\" (\"Mode\", \"Number\", \"Action\") VALUES (?1, ?2, ?3)")
      .bind(1, mode)
      .bind(2, static_cast<std::int64_t>(number))
      .bind(3, action)
      .step();
}

// The last value written for a name wins, as Property is the primary key. An empty value is stored
// as a row here, unlike in InstallerSession::set_property, where it removes the property.
void set_database_property(const std::filesystem::path& file, std::string_view name, std::string_view value) {
  MachineDb db = writable(file);
  db.prepare("INSERT OR REPLACE INTO \"Property\" (\"Property\", \"Value\") VALUES (?1, ?2)")
      .bind(1, name)
      .bind(2, value)
      .step();
}

void add_file_row(const std::filesystem::path& file, std::string_view path, std::span<const std::uint8_t> data) {
  MachineDb db = writable(file);
  // Binding and stepping happen in one expression, while the caller's span is still valid.
  db.prepare("INSERT OR REPLACE INTO \"File\" (\"Path\", \"Data\") VALUES (?1, ?2)").bind(1, path).bind_blob(2, data).step();
}

std::map<std::string, CustomActionRow> read_custom_actions(const std::filesystem::path& file) {
  MachineDb db = readable(file);
  // The query needs no ORDER BY, since the map sorts the rows by action name.
  DbStatement rows = db.prepare("SELECT \"Action\", \"Type\", \"Source\", \"Target\", \"DataProperty\" FROM \"CustomAction\"");
  std::map<std::string, CustomActionRow> actions;
  while (rows.step()) {
    CustomActionRow row;
    row.action = rows.column_text(0);
    // Undoes the widening to 64 bits in add_custom_action, so all 32 type bits come back
    // unchanged.
    row.type = static_cast<std::uint32_t>(rows.column_int(1));
    row.source = rows.column_text(2);
    row.target = rows.column_text(3);
    row.data_property = rows.column_text(4);
    // Passing row twice is sound: std::move only casts, and the pair copies its key from
    // row.action before the row is moved into its value.
    actions.emplace(row.action, std::move(row));
  }
  return actions;
}

// A mode without rows gives an empty vector, not an error. Only a problem with the database itself
// throws.
std::vector<std::string> read_sequence(const std::filesystem::path& file, std::string_view mode) {
  MachineDb db = readable(file);
  DbStatement rows = db.prepare("SELECT \"Action\" FROM \"Sequence\" WHERE \"Mode\" = ?1 ORDER BY \"Number\"");
  rows.bind(1, mode);
  std::vector<std::string> actions;
  while (rows.step()) actions.push_back(rows.column_text(0));
  return actions;
}

std::map<std::string, std::string> read_database_properties(const std::filesystem::path& file) {
  MachineDb db = readable(file);
  DbStatement rows = db.prepare("SELECT \"Property\", \"Value\" FROM \"Property\"");
  std::map<std::string, std::string> properties;
  while (rows.step()) properties[rows.column_text(0)] = rows.column_text(1);
  return properties;
}

// Loads the content of every file into memory at once, sorted by path so that the result doesn't
// depend on the order of insertion.
std::vector<FileRow> read_file_rows(const std::filesystem::path& file) {
  MachineDb db = readable(file);
  DbStatement rows = db.prepare("SELECT \"Path\", \"Data\" FROM \"File\" ORDER BY \"Path\"");
  std::vector<FileRow> files;
  while (rows.step()) files.push_back({rows.column_text(0), rows.column_blob(1)});
  return files;
}

std::optional<std::vector<std::uint8_t>> read_binary_row(const std::filesystem::path& file, std::string_view name) {
  MachineDb db = readable(file);
  DbStatement row = db.prepare("SELECT \"Data\" FROM \"Binary\" WHERE \"Name\" = ?1");
  row.bind(1, name);
  // A missing row is nullopt, while a row with empty data is an empty vector. A missing database
  // file is neither: readable() throws.
  if (!row.step()) return std::nullopt;
  return row.column_blob(0);
}

}  // namespace platform
