// Class-installer actions and node creation over the device tree's tables.
#include "platform/devices/device_setup.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <set>

#include "platform/devices/device_installation.h"
#include "platform/devices/device_notifications.h"
#include "platform/devices/device_tables.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/scanner_nodes.h"
#include "platform/machine/machine_db.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "platform/text/case_fold.h"

namespace platform {

using namespace device_tables;

namespace {

// Node numbers and driver key indexes are four decimal digits.
constexpr int kMaxIndex = 9999;
// The system's longest device id (MAX_DEVICE_ID_LEN), for ids and hardware ids alike.
constexpr std::size_t kMaxDeviceIdChars = 200;

// Pads with zeros to four digits, so 7 becomes "0007"; node numbers and driver key indexes both
// use this form, and the registry lookup in bind_driver compares it as text.
std::string four_digits(int index) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", index);
  return text;
}

// Creates the tables that the statements here rely on, so the functions can query nodes, details
// and refusals on a machine where no device was ever recorded.
void prepare_tables(MachineDb& db) {
  create_nodes(db);
  create_details(db);
  create_refusals(db);
}

// Callers that go on to write run this inside their own transaction, so the answer and the write
// that depends on it belong to one change.
bool node_exists(MachineDb& db, std::string_view instance_id) {
  auto node = db.prepare("SELECT 1 FROM device_nodes WHERE instance_id = ?");
  node.bind(1, instance_id);
  return node.step();
}

// A node recorded by a device installation alone has no details yet; they
// start as its listing shows it (presence still following the bus).
void ensure_details(MachineDb& db, std::string_view instance_id) {
  auto node = db.prepare(
      "SELECT n.instance_id, n.class_guid FROM device_nodes n WHERE n.instance_id = ? AND NOT EXISTS"
      " (SELECT 1 FROM device_node_details d WHERE d.instance_id = n.instance_id)");
  node.bind(1, instance_id);
  // No row means either that the details already exist or that the node is unknown; in both cases
  // nothing is inserted, so calling this repeatedly does not overwrite earlier settings.
  if (!node.step()) return;
  const std::string instance = node.column_text(0);
  auto insert = db.prepare(
      "INSERT INTO device_node_details (instance_id, setup_class, hardware_ids, present, enabled)"
      " VALUES (?, ?, ?, 0, 1)");
  // Uses the instance id as the node table spells it, not as the caller typed it. The interface
  // class stands in as setup class, and the row starts as not present by itself but enabled.
  insert.bind(1, instance).bind(2, node.column_text(1)).bind(3, join_ids(ids_from_instance(instance)));
  insert.step();
}

// An empty list is refused as well as a bad entry. The length limit applies to each id, not to the
// joined text: an id of 200 characters passes, one of 201 does not.
bool valid_ids(const std::vector<std::string>& ids) {
  if (ids.empty()) return false;
  for (const std::string& id : ids) {
    if (id.empty() || id.size() > kMaxDeviceIdChars || id.find('\n') != std::string::npos) return false;
  }
  return true;
}

// Checks the shape only: 32 hex digits, 4 hyphens and 2 braces make 38 characters, but the
// characters between the braces are not looked at.
bool valid_class(std::string_view guid) {
  return guid.size() == 38 && guid.front() == '{' && guid.back() == '}';
}

// Runs `body` in one write transaction of the machine database; a database
// failure is ERROR_CANT_READ, as the read side reports it.
template <typename Body>
Win32Error in_transaction(const MachineRoot& root, Body body) {
  // The tables are prepared before the transaction opens. The body reports through its return
  // value, and only kErrorSuccess commits, so a body that returns an error after some writes does
  // not get them committed. Work outside the database, such as registry changes and signals,
  // belongs after this call, when the outcome is known.
  try {
    MachineDb db(root);
    prepare_tables(db);
    DbTransaction transaction(db);
    Win32Error error = body(db);
    if (error == kErrorSuccess) transaction.commit();
    return error;
  } catch (const std::exception&) {
    return kErrorCantRead;
  }
}

RegistryKey machine_key(const MachineRoot& root) {
  return RegistryKey::predefined(RootKey::LocalMachine, std::make_shared<RegistryStore>(root));
}

// Driver key indexes of the class that the registry already holds.
std::set<std::string> class_subkeys(const MachineRoot& root, std::string_view setup_class) {
  std::set<std::string> names;
  RegistryKey key;
  // A class key that cannot be opened gives an empty set, which bind_driver reads as no index
  // taken.
  if (machine_key(root).open(std::string(kClassKeyRoot) + std::string(setup_class), kKeyRead, key) != kErrorSuccess)
    return names;
  std::string name;
  // Enumeration ends at the first result other than success. Names are folded to upper case so
  // that the set holds one spelling; the four-digit indexes looked up in it have no case.
  for (std::uint32_t index = 0; key.enum_key(index, name) == kErrorSuccess; ++index) names.insert(ascii_upper(name));
  return names;
}

}  // namespace

std::string interface_path_for(std::string_view instance_id, std::string_view interface_class) {
  // "\\?\usb#vid_e7a2&pid_04dd#SER1#{class}": enumerator and device in
  // lower case, the instance part as it is.
  std::string path = "\\\\?\\";
  int separators = 0;
  for (char c : instance_id) {
    if (c == '\\') {
      ++separators;
      path += '#';
    } else {
      // The counter tells which part the character is in: before the second backslash it is
      // enumerator or device and is lowered, after it the instance part keeps its case.
      // "ROOT\IMAGE\0000" becomes "\\?\root#image#0000#" followed by the class in lower case.
      path += separators < 2 ? ascii_lower(std::string_view(&c, 1)) : std::string(1, c);
    }
  }
  return path + "#" + ascii_lower(interface_class);
}

Win32Error change_device_state(const MachineRoot& root, std::string_view instance_id, bool enable,
                               bool* restart_needed) {
  if (restart_needed != nullptr) *restart_needed = false;
  // The lambda sets these two flags, but they are acted on only after the transaction succeeded,
  // so a failed commit reports its error and not a refusal.
  bool needs_restart = false;
  bool vetoed = false;
  Win32Error error = in_transaction(root, [&](MachineDb& db) -> Win32Error {
    if (!node_exists(db, instance_id)) return kErrorNoSuchDevinst;
    auto refusal = db.prepare("SELECT kind FROM device_node_refusals WHERE instance_id = ? AND remaining > 0");
    refusal.bind(1, instance_id);
    // Refusals come before the state is touched and do not depend on enable, so enabling a node
    // uses one up just as disabling does. With remaining at 2, the next two calls are refused and
    // the third goes through.
    if (refusal.step()) {
      const auto how = static_cast<StateChangeRefusal>(refusal.column_int(0));
      auto spend = db.prepare("UPDATE device_node_refusals SET remaining = remaining - 1 WHERE instance_id = ?");
      spend.bind(1, instance_id);
      spend.step();
      // A veto uses the refusal up too, so it is committed.
      vetoed = how == StateChangeRefusal::Veto;
      needs_restart = !vetoed;
      return kErrorSuccess;
    }
    // Without a details row the UPDATE below would match nothing and the change would be lost
    // while the call still reported success.
    ensure_details(db, instance_id);
    auto update = db.prepare("UPDATE device_node_details SET enabled = ? WHERE instance_id = ?");
    update.bind(1, enable ? 1 : 0).bind(2, instance_id);
    update.step();
    return kErrorSuccess;
  });
  if (error != kErrorSuccess) return error;
  if (vetoed) return kErrorNotDisableable;
  if (restart_needed != nullptr) *restart_needed = needs_restart;
  // A change that waits for a restart left the enabled column as it was, so watchers have nothing
  // new to see.
  if (!needs_restart) signal_device_change(root);
  return kErrorSuccess;
}

Win32Error refuse_state_changes(const MachineRoot& root, std::string_view instance_id, StateChangeRefusal how,
                                std::uint32_t times) {
  return in_transaction(root, [&](MachineDb& db) -> Win32Error {
    if (!node_exists(db, instance_id)) return kErrorNoSuchDevinst;
    // Replaces any earlier refusal instead of adding to it: 3 left and a new count of 1 gives 1. A
    // count of 0 leaves a row that the remaining > 0 test in change_device_state passes over.
    auto insert = db.prepare("INSERT OR REPLACE INTO device_node_refusals (instance_id, kind, remaining) VALUES (?, ?, ?)");
    insert.bind(1, instance_id).bind(2, static_cast<std::int64_t>(how)).bind(3, static_cast<std::int64_t>(times));
    insert.step();
    return kErrorSuccess;
  });
}

Win32Error remove_device(const MachineRoot& root, std::string_view instance_id) {
  // The key name is read first because the node row that holds it is deleted last.
  std::string driver_key;
  try {
    MachineDb db(root);
    prepare_tables(db);
    auto node = db.prepare("SELECT driver_key FROM device_nodes WHERE instance_id = ?");
    node.bind(1, instance_id);
    if (!node.step()) return kErrorNoSuchDevinst;
    driver_key = node.column_text(0);
  } catch (const std::exception&) {
    return kErrorCantRead;
  }
  // The device's own installation goes with it.
  uninstall_device_installation(root, instance_id);
  // The key goes first: a node left without its key is skipped by every
  // reader, a key left without its node would be taken by the next driver.
  if (!driver_key.empty()) {
    const Win32Error error = machine_key(root).delete_tree(std::string(kClassKeyRoot) + driver_key);
    // A key that is already gone counts as done, so a removal that stopped after this step can be
    // run again. Any other error returns with the node's rows still in place.
    if (error != kErrorSuccess && error != kErrorFileNotFound) return error;
  }
  Win32Error error = in_transaction(root, [&](MachineDb& db) -> Win32Error {
    // A table name cannot be a bound parameter, so it is joined into the text from this fixed
    // list. All three deletes share one transaction, so no details or refusal stay behind for a
    // later node of the same id.
    for (const char* table : {"device_nodes", "device_node_details", "device_node_refusals"}) {
      auto remove = db.prepare(std::string("DELETE FROM ") + table + " WHERE instance_id = ?");
      remove.bind(1, instance_id);
      remove.step();
    }
    return kErrorSuccess;
  });
  if (error == kErrorSuccess) signal_device_change(root);
  return error;
}

Win32Error read_node_record(const MachineRoot& root, std::string_view instance_id, NodeRecord& out) {
  out = NodeRecord{};
  try {
    MachineDb db(root);
    prepare_tables(db);
    // The LEFT JOIN keeps a node that has no details row. COALESCE then gives present 0, enabled 1
    // and no bus path, the same defaults ensure_details writes, but this function only reads and
    // leaves the row uncreated.
    auto node = db.prepare(std::string("SELECT n.instance_id, ") + kSetupClassOf +
                           ", d.hardware_ids, COALESCE(d.present, 0), COALESCE(d.enabled, 1), COALESCE(d.bus_path, '')"
                           " FROM device_nodes n LEFT JOIN device_node_details d ON d.instance_id = n.instance_id"
                           " WHERE n.instance_id = ?");
    node.bind(1, instance_id);
    if (!node.step()) return kErrorNoSuchDevinst;
    out.instance_id = node.column_text(0);
    out.setup_class = node.column_text(1);
    out.hardware_ids = split_ids(node.column_text(2));
    // Covers both a missing details row and an empty id list, so that the record can pass the
    // valid_ids check in restore_node.
    if (out.hardware_ids.empty()) out.hardware_ids = ids_from_instance(out.instance_id);
    out.present = node.column_int(3) != 0;
    out.enabled = node.column_int(4) != 0;
    out.bus_path = node.column_text(5);
    return kErrorSuccess;
  } catch (const std::exception&) {
    return kErrorCantRead;
  }
}

Win32Error restore_node(const MachineRoot& root, const NodeRecord& record) {
  // The whole record is checked before the database is opened, so a refused record changes
  // nothing.
  if (record.instance_id.empty() || record.instance_id.size() > kMaxDeviceIdChars ||
      record.instance_id.find('\n') != std::string::npos || !valid_class(record.setup_class) ||
      !valid_ids(record.hardware_ids))
    return kErrorInvalidParameter;
  Win32Error error = in_transaction(root, [&](MachineDb& db) -> Win32Error {
    if (node_exists(db, record.instance_id)) return kErrorAlreadyExists;
    // Interface path, class and driver key start empty: the node exposes no interface until
    // bind_driver fills all three.
    auto node = db.prepare(
        "INSERT INTO device_nodes (instance_id, interface_path, class_guid, driver_key) VALUES (?, '', '', '')");
    node.bind(1, record.instance_id);
    node.step();
    auto details = db.prepare(
        "INSERT OR REPLACE INTO device_node_details (instance_id, setup_class, hardware_ids, present, enabled, bus_path)"
        " VALUES (?, ?, ?, ?, ?, ?)");
    details.bind(1, record.instance_id)
        .bind(2, ascii_lower(record.setup_class))
        .bind(3, join_ids(record.hardware_ids))
        .bind(4, record.present ? 1 : 0)
        .bind(5, record.enabled ? 1 : 0);
    // No bus path is stored as NULL, as seeding does; read_node_record turns it back into an empty
    // string, so a record survives the round trip.
    if (record.bus_path.empty()) {
      details.bind_null(6);
    } else {
      details.bind(6, record.bus_path);
    }
    details.step();
    return kErrorSuccess;
  });
  if (error == kErrorSuccess) signal_device_change(root);
  return error;
}

Win32Error create_root_device(const MachineRoot& root, std::string_view class_name, std::string_view setup_class,
                              const std::vector<std::string>& hardware_ids, std::string& instance_id) {
  instance_id.clear();
  // The 10 characters held back are "ROOT\" (5), the backslash after the name (1) and four digits
  // (4), so the longest name of 190 gives an id of exactly 200. Backslash and '#' are refused
  // because they separate the parts of instance ids and interface paths.
  if (class_name.empty() || class_name.size() > kMaxDeviceIdChars - 10 ||
      class_name.find_first_of("\\#\n") != std::string_view::npos || !valid_class(setup_class) ||
      !valid_ids(hardware_ids))
    return kErrorInvalidParameter;
  const std::string prefix = "ROOT\\" + ascii_upper(class_name) + "\\";
  std::string created;
  Win32Error error = in_transaction(root, [&](MachineDb& db) -> Win32Error {
    // Takes the lowest free number, so with 0000 and 0002 in use the new node is 0001. Search and
    // insert share the transaction. When all of 0000 to 9999 are in use the loop ends and the call
    // gives kErrorAlreadyExists.
    for (int n = 0; n <= kMaxIndex; ++n) {
      const std::string candidate = prefix + four_digits(n);
      if (node_exists(db, candidate)) continue;
      auto node = db.prepare(
          "INSERT INTO device_nodes (instance_id, interface_path, class_guid, driver_key) VALUES (?, '', '', '')");
      node.bind(1, candidate);
      node.step();
      // OR REPLACE lets the new node overwrite a details row left under this id instead of failing
      // on it.
      auto details = db.prepare(
          "INSERT OR REPLACE INTO device_node_details (instance_id, setup_class, hardware_ids, present, enabled)"
          " VALUES (?, ?, ?, 1, 1)");
      details.bind(1, candidate).bind(2, ascii_lower(setup_class)).bind(3, join_ids(hardware_ids));
      details.step();
      created = candidate;
      return kErrorSuccess;
    }
    return kErrorAlreadyExists;
  });
  // The caller's id is filled only after the commit; on failure it stays empty. No signal is sent,
  // as the node has no interface yet for a watcher to see.
  if (error == kErrorSuccess) instance_id = created;
  return error;
}

Win32Error set_hardware_ids(const MachineRoot& root, std::string_view instance_id,
                            const std::vector<std::string>& hardware_ids) {
  if (!valid_ids(hardware_ids)) return kErrorInvalidParameter;
  return in_transaction(root, [&](MachineDb& db) -> Win32Error {
    if (!node_exists(db, instance_id)) return kErrorNoSuchDevinst;
    // Makes sure there is a row for the UPDATE to change; the ids derived from the instance id are
    // then replaced at once.
    ensure_details(db, instance_id);
    auto update = db.prepare("UPDATE device_node_details SET hardware_ids = ? WHERE instance_id = ?");
    update.bind(1, join_ids(hardware_ids)).bind(2, instance_id);
    update.step();
    return kErrorSuccess;
  });
}

Win32Error bind_driver(const MachineRoot& root, std::string_view instance_id, const DriverBinding& driver,
                       std::string& driver_key) {
  driver_key.clear();
  if (!driver.interface_class.empty() && !valid_class(driver.interface_class)) return kErrorInvalidParameter;
  std::string setup_class;
  try {
    MachineDb db(root);
    prepare_tables(db);
    auto node = db.prepare(std::string("SELECT ") + kSetupClassOf +
                           " FROM device_nodes n LEFT JOIN device_node_details d ON d.instance_id = n.instance_id"
                           " WHERE n.instance_id = ?");
    node.bind(1, instance_id);
    if (!node.step()) return kErrorNoSuchDevinst;
    // The driver's class wins over the node's own. The result is lowered because it becomes part
    // of the driver key and of the interface path.
    setup_class = ascii_lower(driver.setup_class.empty() ? node.column_text(0) : driver.setup_class);
  } catch (const std::exception&) {
    return kErrorCantRead;
  }
  // Checked after the fallback, since the class taken from the node's own row may be empty or
  // malformed too.
  if (!valid_class(setup_class)) return kErrorInvalidParameter;
  const std::string interface_class = ascii_lower(driver.interface_class.empty() ? setup_class : driver.interface_class);
  // Indexes the registry holds are taken even when no node names them.
  const std::set<std::string> in_registry = class_subkeys(root, setup_class);
  std::string key;
  Win32Error error = in_transaction(root, [&](MachineDb& db) -> Win32Error {
    // The node is looked up again because the first read was outside this transaction and the node
    // may have been removed since.
    auto current = db.prepare("SELECT driver_key, instance_id FROM device_nodes WHERE instance_id = ?");
    current.bind(1, instance_id);
    if (!current.step()) return kErrorNoSuchDevinst;
    key = current.column_text(0);
    const std::string instance = current.column_text(1);
    // A node that already has a driver key keeps it, even if the setup class changes here.
    // Otherwise the first index free in both places is taken: with 0000 in the registry and 0001
    // named by another node, the new key ends in 0002.
    if (key.empty()) {
      for (int n = 0; n <= kMaxIndex && key.empty(); ++n) {
        const std::string candidate = setup_class + "\\" + four_digits(n);
        if (in_registry.count(four_digits(n)) != 0) continue;
        auto taken = db.prepare("SELECT 1 FROM device_nodes WHERE driver_key = ? COLLATE NOCASE");
        taken.bind(1, candidate);
        if (!taken.step()) key = candidate;
      }
      if (key.empty()) return kErrorAlreadyExists;
    }
    // The description and setup class below are written by UPDATE, which needs an existing details
    // row.
    ensure_details(db, instance);
    auto node = db.prepare(
        "UPDATE device_nodes SET driver_key = ?, interface_path = ?, class_guid = ? WHERE instance_id = ?");
    // Path and rows are built from the stored spelling of the instance id, so the caller's letter
    // case does not leak into the interface path.
    node.bind(1, key).bind(2, interface_path_for(instance, interface_class)).bind(3, interface_class).bind(4, instance);
    node.step();
    auto details = db.prepare("UPDATE device_node_details SET description = ?, setup_class = ? WHERE instance_id = ?");
    details.bind(1, driver.description).bind(2, setup_class).bind(3, instance);
    details.step();
    return kErrorSuccess;
  });
  if (error != kErrorSuccess) return error;
  RegistryKey created;
  // Runs after the commit, for a kept key as well as a new one. The caller's driver_key is set
  // only once this succeeded.
  error = machine_key(root).create(std::string(kClassKeyRoot) + key, kKeyAllAccess, created);
  if (error != kErrorSuccess) return error;
  driver_key = key;
  // Signalled last, so that a watcher looking now finds the interface together with its registry
  // key.
  signal_device_change(root);
  return kErrorSuccess;
}

Win32Error find_devices_by_hardware_id(const MachineRoot& root, std::string_view hardware_id,
                                       std::vector<DeviceNode>& out) {
  out.clear();
  std::vector<DeviceNode> all;
  // The class is left empty because kDigcfAllClasses ignores it, and without kDigcfPresent absent
  // and disabled nodes are searched too.
  Win32Error error = list_device_nodes(root, "", kDigcfAllClasses, all);
  if (error != kErrorSuccess) return error;
  for (DeviceNode& node : all) {
    for (const std::string& id : node.hardware_ids) {
      if (iequals(id, hardware_id)) {
        out.push_back(std::move(node));
        // Needed after the move: the inner loop walks the hardware ids of the node just moved
        // away. It also keeps a node with two matching ids from being listed twice.
        break;
      }
    }
  }
  return kErrorSuccess;
}

Win32Error reenumerate_devices(const MachineRoot& root) {
  Win32Error error = in_transaction(root, [](MachineDb& db) -> Win32Error {
    db.exec("CREATE TABLE IF NOT EXISTS device_tree_reenumerations (id INTEGER PRIMARY KEY CHECK (id = 1),"
            " count INTEGER NOT NULL)");
    // The table holds a single row with id 1: the first call inserts it with count 1, the second
    // meets the conflict and makes it 2.
    db.exec("INSERT INTO device_tree_reenumerations (id, count) VALUES (1, 1)"
            " ON CONFLICT (id) DO UPDATE SET count = count + 1");
    return kErrorSuccess;
  });
  // The count is committed before this, so a call that fails while adding nodes is still counted.
  if (error == kErrorSuccess) error = add_bus_device_nodes(root);
  // Sent even after an error, since some nodes may have been added; a watcher that finds no
  // difference makes no callback.
  signal_device_change(root);
  return error;
}

std::uint32_t reenumeration_count(const MachineRoot& root) {
  try {
    MachineDb db(root);
    // Reading does not create the table. A missing table, a missing row and a database failure all
    // give 0, so 0 does not prove that no re-enumeration took place.
    if (!table_exists(db, "device_tree_reenumerations")) return 0;
    auto row = db.prepare("SELECT count FROM device_tree_reenumerations WHERE id = 1");
    return row.step() ? static_cast<std::uint32_t>(row.column_int(0)) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace platform
