// Device nodes in the machine database, present when the bus has them attached.
#include "platform/devices/device_tree.h"

#include <exception>

#include "platform/devices/device_tables.h"
#include "platform/machine/machine_db.h"
#include "platform/text/case_fold.h"

namespace platform {

namespace {

// Derives class GUIDs and instance ids from interface paths, and lists, records and removes device
// nodes in the machine database. install_device_node takes both the id and the class from the same
// path, so a row cannot mix two devices. Listing goes through node_query, which works out presence
// from the bus. Each database function opens its own MachineDb and turns exceptions into an error
// code.
constexpr std::size_t kGuidChars = 38;

}  // namespace

std::string driver_key_path(const DeviceInterface& device) { return std::string(kClassKeyRoot) + device.driver_key; }

std::string interface_class(std::string_view symbolic_name) {
  if (symbolic_name.size() < kGuidChars + 1) return {};
  std::string_view tail = symbolic_name.substr(symbolic_name.size() - kGuidChars);
  // The '#' before the GUID is required too; the size check above makes that index valid. Only the
  // braces are checked, not the digits between them.
  if (tail.front() != '{' || tail.back() != '}' || symbolic_name[symbolic_name.size() - kGuidChars - 1] != '#') return {};
  return ascii_lower(tail);
}

std::string instance_id_of(std::string_view symbolic_name) {
  // \\?\usb#vid_xxxx&pid_xxxx#<instance>#{class}
  constexpr std::string_view kPrefix = "\\\\?\\";
  // More than 4 + 38 + 1 = 43 characters are needed, so the body below has at least one and its
  // length cannot wrap.
  if (symbolic_name.size() <= kPrefix.size() + kGuidChars + 1) return {};
  if (symbolic_name.substr(0, kPrefix.size()) != kPrefix || interface_class(symbolic_name).empty()) return {};
  std::string_view body = symbolic_name.substr(kPrefix.size(), symbolic_name.size() - kPrefix.size() - kGuidChars - 1);
  std::size_t first = body.find('#');
  std::size_t second = first == std::string_view::npos ? first : body.find('#', first + 1);
  // Exactly two '#' may remain, separating bus, device and instance.
  if (second == std::string_view::npos || body.find('#', second + 1) != std::string_view::npos) return {};
  if (first == 0 || second == first + 1 || second + 1 == body.size()) return {};
  // "usb#vid_e7a2&pid_04dd#ser1" becomes "USB\VID_E7A2&PID_04DD\SER1". Upper case matters:
  // scanner_node_ids compares these parts exactly.
  return ascii_upper(body.substr(0, first)) + "\\" + ascii_upper(body.substr(first + 1, second - first - 1)) +
         "\\" + ascii_upper(body.substr(second + 1));
}

Win32Error present_device_interfaces(const MachineRoot& root, std::string_view class_guid,
                                     std::vector<DeviceInterface>& out) {
  using namespace device_tables;
  out.clear();
  try {
    MachineDb db(root);
    if (!table_exists(db, "device_nodes")) return kErrorSuccess;
    create_details(db);
    auto rows = db.prepare(node_query(db, "WHERE n.class_guid = ?1 COLLATE NOCASE ORDER BY n.rowid"));
    rows.bind(1, class_guid);
    while (rows.step()) {
      if (rows.column_int(kColPresent) == 0 || rows.column_int(kColEnabled) == 0) continue;
      out.push_back({rows.column_text(kColInterfacePath), rows.column_text(kColInstance), rows.column_text(kColDriverKey),
                     static_cast<std::uint32_t>(rows.column_int(kColGeneration))});
    }
    return kErrorSuccess;
  } catch (const std::exception&) {
    // A failure halfway through the rows must not leave a partial list.
    out.clear();
    return kErrorCantRead;
  }
}

Win32Error install_device_node(const MachineRoot& root, std::string_view symbolic_name, std::string_view driver_key) {
  std::string instance = instance_id_of(symbolic_name);
  if (instance.empty() || driver_key.empty()) return kErrorInvalidParameter;
  try {
    MachineDb db(root);
    device_tables::create_nodes(db);
    // REPLACE deletes the old row and inserts a new one, so the node gets a new rowid and can move
    // in the listing order. Its details row is not touched and keeps its hardware ids and enabled
    // state.
    auto insert = db.prepare(
        "INSERT OR REPLACE INTO device_nodes (instance_id, interface_path, class_guid, driver_key) VALUES (?, ?, ?, ?)");
    insert.bind(1, instance).bind(2, symbolic_name).bind(3, interface_class(symbolic_name)).bind(4, driver_key);
    insert.step();
    return kErrorSuccess;
  } catch (const std::exception&) {
    return kErrorCantRead;
  }
}

Win32Error remove_device_node(const MachineRoot& root, std::string_view instance_id) {
  try {
    MachineDb db(root);
    // On a machine without the table this makes the removal end as "not found" instead of an SQL
    // error.
    device_tables::create_nodes(db);
    auto remove = db.prepare("DELETE FROM device_nodes WHERE instance_id = ?");
    remove.bind(1, instance_id);
    remove.step();
    return db.changes() > 0 ? kErrorSuccess : kErrorFileNotFound;
  } catch (const std::exception&) {
    return kErrorCantRead;
  }
}

}  // namespace platform
