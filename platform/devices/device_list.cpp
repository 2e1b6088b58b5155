// Device lists over the device tree's nodes and their setup details.
#include "platform/devices/device_list.h"

#include <exception>

#include "platform/devices/device_tables.h"
#include "platform/devices/device_tree.h"
#include "platform/machine/machine_db.h"

namespace platform {

using namespace device_tables;

// Builds device lists by joining stored node rows with their setup details, and writes such rows
// for seeded nodes. Listing turns the flags into one WHERE clause, runs one query in rowid order
// and maps each row to a DeviceNode; ids missing from the details are derived from the instance
// id. Seeding checks the hardware ids, installs the node, then writes a details row under the same
// instance id, which later listings pick up. A machine without a node table lists as empty and
// succeeds, while a database exception empties the result.
Win32Error list_device_nodes(const MachineRoot& root, std::string_view class_guid, std::uint32_t flags,
                             std::vector<DeviceNode>& out) {
  out.clear();
  try {
    MachineDb db(root);
    if (!table_exists(db, "device_nodes")) return kErrorSuccess;
    create_details(db);
    std::string where;
    if ((flags & kDigcfAllClasses) != 0) {
      where = (flags & kDigcfDeviceInterface) != 0 ? "WHERE n.interface_path != '' " : "";
    } else {
      where = (flags & kDigcfDeviceInterface) != 0 ? "WHERE n.class_guid = ?1 COLLATE NOCASE "
                                                  : "WHERE " + std::string(kSetupClassOf) + " = ?1 COLLATE NOCASE ";
    }
    auto rows = db.prepare(node_query(db, where + "ORDER BY n.rowid"));
    // The all-classes queries contain no ?1, so the class is bound only when the clause names it.
    if ((flags & kDigcfAllClasses) == 0) rows.bind(1, class_guid);
    while (rows.step()) {
      DeviceNode node;
      node.instance_id = rows.column_text(kColInstance);
      node.interface_path = rows.column_text(kColInterfacePath);
      node.setup_class = rows.column_text(kColSetupClass);
      node.hardware_ids = rows.column_is_null(kColHardwareIds) ? ids_from_instance(node.instance_id)
                                                               : split_ids(rows.column_text(kColHardwareIds));
      node.driver_key = rows.column_text(kColDriverKey);
      node.description = rows.column_is_null(kColDescription) ? "" : rows.column_text(kColDescription);
      node.present = rows.column_int(kColPresent) != 0;
      node.started = node.present && rows.column_int(kColEnabled) != 0;
      // The present filter tests started, not present: a row with present 1 and enabled 0 is
      // skipped here, yet is listed with present true when the flag is absent.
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
    // Checked before anything is written, so a bad id leaves no half-seeded node.
    if (id.empty() || id.find('\n') != std::string::npos) return kErrorInvalidParameter;
  }
  const std::string instance = instance_id_of(node.interface_path);
  Win32Error error = install_device_node(root, node.interface_path, node.driver_key);
  if (error != kErrorSuccess) return error;
  try {
    MachineDb db(root);
    create_details(db);
    auto insert = db.prepare(
        "INSERT OR REPLACE INTO device_node_details (instance_id, setup_class, hardware_ids, present, enabled,"
        " description, bus_path) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, instance)
        .bind(2, node.setup_class.empty() ? interface_class(node.interface_path) : node.setup_class)
        .bind(3, join_ids(node.hardware_ids))
        .bind(4, node.present && node.bus_path.empty() ? 1 : 0)
        .bind(5, node.enabled ? 1 : 0)
        .bind(6, node.description);
    if (node.bus_path.empty()) {
      insert.bind_null(7);
    } else {
      insert.bind(7, node.bus_path);
    }
    insert.step();
    return kErrorSuccess;
  } catch (const std::exception&) {
    return kErrorCantRead;
  }
}

}  // namespace platform
