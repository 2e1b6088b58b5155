// Device lists over the device tree's nodes and their setup details.
#include "platform/devices/device_list.h"

#include <exception>

#include "platform/devices/device_tree.h"
#include "platform/machine/machine_db.h"

namespace platform {

namespace {

// Hardware ids are kept one per line: ids hold no line breaks.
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
    if (end > start) ids.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

// A USB node's hardware id when its seeding gave none: "USB\VID_xxxx&PID_xxxx".
std::vector<std::string> ids_from_instance(const std::string& instance_id) {
  const std::size_t second = instance_id.find('\\', instance_id.find('\\') + 1);
  if (second == std::string::npos) return {};
  return {instance_id.substr(0, second)};
}

bool table_exists(MachineDb& db, const char* name) {
  auto table = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  table.bind(1, name);
  return table.step();
}

void create_details(MachineDb& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS device_node_details ("
      " instance_id TEXT PRIMARY KEY COLLATE NOCASE,"
      " setup_class TEXT NOT NULL COLLATE NOCASE,"
      " hardware_ids TEXT NOT NULL,"
      " present INTEGER NOT NULL,"
      " enabled INTEGER NOT NULL)");
}

}  // namespace

Win32Error list_device_nodes(const MachineRoot& root, std::string_view class_guid, std::uint32_t flags,
                             std::vector<DeviceNode>& out) {
  out.clear();
  try {
    MachineDb db(root);
    if (!table_exists(db, "device_nodes")) return kErrorSuccess;
    create_details(db);
    const bool bus = table_exists(db, "emulated_usb_devices");
    std::string sql =
        "SELECT n.instance_id, n.interface_path, COALESCE(d.setup_class, n.class_guid), d.hardware_ids, n.driver_key,"
        " COALESCE(d.present, 0), COALESCE(d.enabled, 1), ";
    sql += bus ? "EXISTS (SELECT 1 FROM emulated_usb_devices u WHERE u.interface_path = n.interface_path"
                 " COLLATE NOCASE AND u.attached != 0)"
               : "0";
    sql += " FROM device_nodes n LEFT JOIN device_node_details d ON d.instance_id = n.instance_id";
    sql += (flags & kDigcfDeviceInterface) != 0 ? " WHERE n.class_guid = ?1 COLLATE NOCASE"
                                                : " WHERE COALESCE(d.setup_class, n.class_guid) = ?1 COLLATE NOCASE";
    sql += " ORDER BY n.rowid";
    auto rows = db.prepare(sql);
    rows.bind(1, class_guid);
    while (rows.step()) {
      DeviceNode node;
      node.instance_id = rows.column_text(0);
      node.interface_path = rows.column_text(1);
      node.setup_class = rows.column_text(2);
      node.hardware_ids = rows.column_is_null(3) ? ids_from_instance(node.instance_id) : split_ids(rows.column_text(3));
      node.driver_key = rows.column_text(4);
      node.present = rows.column_int(5) != 0 || rows.column_int(7) != 0;
      node.started = node.present && rows.column_int(6) != 0;
      if ((flags & kDigcfPresent) != 0 && !node.started) continue;
      out.push_back(std::move(node));
    }
    return kErrorSuccess;
  } catch (const std::exception&) {
    out.clear();
    return kErrorCantRead;
  }
}

Win32Error seed_device_node(const MachineRoot& root, const SeededNode& node) {
  for (const std::string& id : node.hardware_ids) {
    if (id.empty() || id.find('\n') != std::string::npos) return kErrorInvalidParameter;
  }
  const std::string instance = instance_id_of(node.interface_path);
  Win32Error error = install_device_node(root, node.interface_path, node.driver_key);
  if (error != kErrorSuccess) return error;
  try {
    MachineDb db(root);
    create_details(db);
    auto insert = db.prepare(
        "INSERT OR REPLACE INTO device_node_details (instance_id, setup_class, hardware_ids, present, enabled)"
        " VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, instance)
        .bind(2, node.setup_class.empty() ? interface_class(node.interface_path) : node.setup_class)
        .bind(3, join_ids(node.hardware_ids))
        .bind(4, node.present ? 1 : 0)
        .bind(5, node.enabled ? 1 : 0);
    insert.step();
    return kErrorSuccess;
  } catch (const std::exception&) {
    return kErrorCantRead;
  }
}

}  // namespace platform
