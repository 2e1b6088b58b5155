// Nodes of the scanners on the emulated bus, recorded in the device tree.
#include "platform/devices/scanner_nodes.h"

#include <exception>
#include <vector>

#include "platform/devices/device_tables.h"
#include "platform/devices/device_tree.h"
#include "platform/machine/machine_db.h"
#include "platform/text/case_fold.h"

namespace platform {

using namespace device_tables;

namespace {

// The storage identity each scanner model reports.
struct StorageModel {
  std::string_view usb_device;  // "VID_E7A2&PID_04DD"
  std::string_view product;     // after "PROD_"
  std::string_view revision;
};
// usb_device is compared exactly with the upper-case part of an instance id, so entries must be
// upper case. Product and revision become part of stored node ids: changing them makes new nodes
// beside the old ones.
constexpr StorageModel kModels[] = {
    {"VID_E7A2&PID_04DD", "DUNESKIPPER_9X", "1.00"},
    {"VID_E7A2&PID_04D3", "DUNESKIPPER_7", "1.00"},
};

// One node to be seeded into both tables. The interface fields are empty for a node without an
// interface; bus_path is the carrying USB device's path, through which node_query finds out
// whether the node is present.
struct NodeRecord {
  std::string instance;
  std::string interface_path;
  std::string interface_class;
  std::string setup_class;
  std::vector<std::string> hardware_ids;
  std::string bus_path;
};

void add_if_missing(MachineDb& db, const NodeRecord& node) {
  auto exists = db.prepare("SELECT 1 FROM device_nodes WHERE instance_id = ?");
  exists.bind(1, node.instance);
  // An existing node is left alone, which preserves its driver key and enabled state across
  // repeated calls.
  if (exists.step()) return;
  auto insert = db.prepare(
      "INSERT INTO device_nodes (instance_id, interface_path, class_guid, driver_key) VALUES (?, ?, ?, '')");
  insert.bind(1, node.instance).bind(2, node.interface_path).bind(3, node.interface_class);
  insert.step();
  // remove_device_node deletes only the device_nodes row, so old details may still be here;
  // REPLACE resets them, and the node comes back enabled. present is stored as 0 because
  // attachment on the bus decides it.
  auto details = db.prepare(
      "INSERT OR REPLACE INTO device_node_details (instance_id, setup_class, hardware_ids, present, enabled, bus_path)"
      " VALUES (?, ?, ?, 0, 1, ?)");
  details.bind(1, node.instance).bind(2, node.setup_class).bind(3, join_ids(node.hardware_ids)).bind(4, node.bus_path);
  details.step();
}

}  // namespace

ScannerNodeIds scanner_node_ids(std::string_view usb_interface_path) {
  ScannerNodeIds ids;
  ids.usb = instance_id_of(usb_interface_path);
  const std::size_t device_start = ids.usb.find('\\');
  const std::size_t instance_start = ids.usb.find('\\', device_start + 1);
  // An empty id from instance_id_of also ends here: no backslash is found and the comparison with
  // "USB" fails.
  if (ids.usb.compare(0, device_start, "USB") != 0 || instance_start == std::string::npos) return {};
  const std::string device = ids.usb.substr(device_start + 1, instance_start - device_start - 1);
  const std::string instance = ids.usb.substr(instance_start + 1);
  for (const StorageModel& model : kModels) {
    if (device != model.usb_device) continue;
    const std::string product = "DISK&VEN_KESTRELN&PROD_" + std::string(model.product) + "&REV_" + std::string(model.revision);
    // A generated USB instance ("6&EMU&0&2") gives a generated disk one.
    const std::size_t amp = instance.find('&');
    // "6&EMU&0&2" becomes "7&EMU&0&2&0", while a serial number such as "SER1" becomes "SER1&0".
    const std::string disk_instance = (amp == std::string::npos ? instance : "7" + instance.substr(amp)) + "&0";
    ids.disk = "USBSTOR\\" + product + "\\" + disk_instance;
    ids.disk_interface = "\\\\?\\usbstor#" + ascii_lower(product) + "#" + disk_instance + "#" + std::string(kDiskInterfaceClass);
    // The disk's id is embedded with '#' in place of its backslashes, so the volume id still has
    // just two backslashes of its own.
    ids.volume = "STORAGE\\VOLUME\\_??_USBSTOR#" + product + "#" + disk_instance + "#" + ascii_upper(kDiskInterfaceClass);
  }
  return ids;
}

// Collects the attached paths, derives the ids of each, and adds the USB, disk and volume nodes
// that are missing. Calling it again with nothing changed adds nothing.
Win32Error add_bus_device_nodes(const MachineRoot& root) {
  try {
    MachineDb db(root);
    if (!table_exists(db, "emulated_usb_devices")) return kErrorSuccess;
    create_nodes(db);
    create_details(db);
    std::vector<std::string> attached;
    {
      // The paths are copied out in a scope of their own, so this SELECT is finished before the
      // transaction starts to write.
      auto rows = db.prepare("SELECT interface_path FROM emulated_usb_devices WHERE attached != 0 ORDER BY handle");
      while (rows.step()) attached.push_back(rows.column_text(0));
    }
    DbTransaction transaction(db);
    for (const std::string& path : attached) {
      const ScannerNodeIds ids = scanner_node_ids(path);
      if (ids.usb.empty()) continue;
      // Until a driver is installed the USB device has no class and no interface.
      const std::string usb_device = ids.usb.substr(0, ids.usb.rfind('\\'));
      // The hardware ids go from the most specific to the general one. With no interface path of
      // its own, the node depends on bus_path for its presence. install_device_node later replaces
      // the row under the same instance id, giving it class, interface and driver key.
      add_if_missing(db, {ids.usb, "", "", "", {usb_device + "&REV_0100", usb_device}, path});
      // A USB device that matches no scanner model gets only its USB node.
      if (ids.disk.empty()) continue;
      const std::string product = ids.disk.substr(0, ids.disk.rfind('\\'));
      add_if_missing(db, {ids.disk, ids.disk_interface, std::string(kDiskInterfaceClass), std::string(kDiskDriveClass),
                          {product, "USBSTOR\\Disk", "GenDisk"}, path});
      add_if_missing(db, {ids.volume, "", "", std::string(kVolumeClass), {"STORAGE\\Volume"}, path});
    }
    transaction.commit();
    return kErrorSuccess;
  } catch (const std::exception&) {
    return kErrorCantWrite;
  }
}

}  // namespace platform
