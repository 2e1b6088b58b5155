// The device tree's tables and the one query that reads a node's state.
#include "platform/devices/device_tables.h"

namespace platform::device_tables {

namespace {

// Creates the device tree's SQLite tables, brings older ones up to date, and builds the SELECT
// text that node listings run. create_details both creates its table and adds columns an older one
// lacks, so it must run before a statement from node_query is prepared: the join names that table
// and its bus_path. node_query only assembles text; the caller prepares it and binds ?1. Its
// column order has to match the kCol constants in the header.
bool has_column(MachineDb& db, const char* table, const char* column) {
  auto info = db.prepare(std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?");
  info.bind(1, column);
  return info.step();
}

// Trees written before a column existed get it; a racing process may have
// added it first.
void add_column(MachineDb& db, const char* table, const char* column, const char* type) {
  if (has_column(db, table, column)) return;
  try {
    db.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + type);
  } catch (const MachineDbError&) {
    // An error is dropped only if the column is there by now; otherwise the same exception goes on
    // to the caller.
    if (!has_column(db, table, column)) throw;
  }
}

}  // namespace

bool table_exists(MachineDb& db, const char* name) {
  auto table = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  table.bind(1, name);
  return table.step();
}

void create_nodes(MachineDb& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS device_nodes ("
      " instance_id TEXT PRIMARY KEY COLLATE NOCASE,"
      " interface_path TEXT NOT NULL COLLATE NOCASE,"
      " class_guid TEXT NOT NULL COLLATE NOCASE,"
      " driver_key TEXT NOT NULL)");
}

void create_details(MachineDb& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS device_node_details ("
      " instance_id TEXT PRIMARY KEY COLLATE NOCASE,"
      " setup_class TEXT NOT NULL COLLATE NOCASE,"
      " hardware_ids TEXT NOT NULL,"
      " present INTEGER NOT NULL,"
      " enabled INTEGER NOT NULL,"
      " description TEXT,"
      " bus_path TEXT COLLATE NOCASE)");
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so later columns are added here
  // too. They must allow NULL, since SQLite cannot add a NOT NULL column without a default.
  add_column(db, "device_node_details", "description", "TEXT");
  add_column(db, "device_node_details", "bus_path", "TEXT COLLATE NOCASE");
}

void create_refusals(MachineDb& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS device_node_refusals ("
      " instance_id TEXT PRIMARY KEY COLLATE NOCASE,"
      " kind INTEGER NOT NULL,"
      " remaining INTEGER NOT NULL)");
}

std::string join_ids(const std::vector<std::string>& ids) {
  std::string joined;
  for (const std::string& id : ids) {
    if (!joined.empty()) joined += '\n';
    joined += id;
  }
  return joined;
}

std::vector<std::string> split_ids(const std::string& joined) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start < joined.size()) {
    std::size_t end = joined.find('\n', start);
    if (end == std::string::npos) end = joined.size();
    // Empty lines are dropped, so "A\n\nB" gives A and B, and an empty text gives no ids.
    if (end > start) ids.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

std::vector<std::string> ids_from_instance(const std::string& instance_id) {
  // "USB\VID_E7A2&PID_04DD\SER1" has its second backslash at 21, so the first 21 characters are
  // the id. With no backslash the inner npos + 1 wraps to 0 and the outer search fails as well.
  const std::size_t second = instance_id.find('\\', instance_id.find('\\') + 1);
  if (second == std::string::npos) return {};
  return {instance_id.substr(0, second)};
}

std::string node_query(MachineDb& db, std::string_view where) {
  // A node on the bus is present while a device of its interface path (or
  // of the USB device carrying it) is attached; its plug generation is
  // that device's. Other nodes keep their own presence.
  const bool bus = table_exists(db, "emulated_usb_devices");
  const std::string carrier = "COALESCE(d.bus_path, n.interface_path)";
  std::string sql =
      "SELECT n.instance_id, n.interface_path, " + std::string(kSetupClassOf) + ", d.hardware_ids, n.driver_key, ";
  if (bus) {
    sql += "COALESCE(d.present, 0) != 0 OR EXISTS (SELECT 1 FROM emulated_usb_devices u WHERE u.interface_path = " +
           carrier + " COLLATE NOCASE AND u.attached != 0), COALESCE(d.enabled, 1),"
           " COALESCE((SELECT MAX(u.generation) FROM emulated_usb_devices u WHERE u.interface_path = " +
           carrier + " COLLATE NOCASE AND u.attached != 0), 0), ";
  } else {
    // Without the bus table the SQL must not name it, or preparing fails. The constant 0 stands in
    // for the generation, so the later column numbers stay the same.
    sql += "COALESCE(d.present, 0) != 0, COALESCE(d.enabled, 1), 0, ";
  }
  // The LEFT JOIN keeps nodes without a details row, such as those install_device_node records;
  // the COALESCE defaults then make them enabled.
  sql += "d.description FROM device_nodes n LEFT JOIN device_node_details d ON d.instance_id = n.instance_id ";
  sql += where;
  return sql;
}

}  // namespace platform::device_tables
