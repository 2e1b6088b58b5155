// Storing the emulated bus in the machine database.
#include "emulator/host/bus_registry.h"

#include "platform/machine/machine_db.h"
#include "platform/machine/root_handle.h"

#include <memory>
#include <string>
#include <utility>

namespace emulator {

namespace {

// Keeps the emulated bus as rows in the machine database and rebuilds a Bus from them when a host
// starts. Loading and publishing each open the database for themselves and create the table first,
// so either may be the first to touch a new database. Restoring feeds the loaded rows into the
// Bus, or adds one default device when there are none. The devices' own files live elsewhere, in a
// folder below the same machine root.
void create_table(platform::MachineDb& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS emulated_usb_devices ("
      " handle INTEGER PRIMARY KEY,"
      " vendor_id INTEGER NOT NULL,"
      " product_id INTEGER NOT NULL,"
      " serial TEXT NOT NULL,"
      " mute INTEGER NOT NULL,"
      " attached INTEGER NOT NULL,"
      " generation INTEGER NOT NULL,"
      " interface_path TEXT NOT NULL)");
}

}  // namespace

std::vector<DeviceInfo> load_bus(const platform::MachineRoot& root) {
  platform::MachineDb db(root);
  create_table(db);
  std::vector<DeviceInfo> devices;
  // The column_int and column_text calls below read by position, counted from 0 in this order, so
  // a column added or moved here must change there too.
  auto rows = db.prepare(
      "SELECT handle, vendor_id, product_id, serial, mute, attached, generation, interface_path "
      "FROM emulated_usb_devices ORDER BY handle");
  while (rows.step()) {
    DeviceInfo info;
    info.handle = static_cast<std::int32_t>(rows.column_int(0));
    info.config.vendor_id = static_cast<std::uint16_t>(rows.column_int(1));
    info.config.product_id = static_cast<std::uint16_t>(rows.column_int(2));
    info.config.serial = rows.column_text(3);
    info.config.mute = rows.column_int(4) != 0;
    info.attached = rows.column_int(5) != 0;
    info.generation = static_cast<std::uint32_t>(rows.column_int(6));
    info.interface_path = rows.column_text(7);
    devices.push_back(std::move(info));
  }
  return devices;
}

// The delete and the inserts share one transaction, so the old list is not given up before the new
// one is complete. An empty list leaves an empty table, which restore_bus takes for a new machine.
void publish_bus(const platform::MachineRoot& root, const std::vector<DeviceInfo>& devices) {
  platform::MachineDb db(root);
  create_table(db);
  platform::DbTransaction transaction(db);
  db.exec("DELETE FROM emulated_usb_devices");
  auto insert = db.prepare(
      "INSERT INTO emulated_usb_devices (handle, vendor_id, product_id, serial, mute, attached, generation, interface_path) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  for (const DeviceInfo& info : devices) {
    // One prepared statement serves all rows, so it is reset before each. Parameters count from 1,
    // unlike the result columns in load_bus.
    insert.reset();
    insert.bind(1, info.handle)
        .bind(2, info.config.vendor_id)
        .bind(3, info.config.product_id)
        .bind(4, info.config.serial)
        .bind(5, info.config.mute ? 1 : 0)
        .bind(6, info.attached ? 1 : 0)
        .bind(7, info.generation)
        .bind(8, info.interface_path);
    insert.step();
  }
  transaction.commit();
}

StateFolder devices_folder(const platform::MachineRoot& root) {
  auto handle = std::make_shared<const platform::UniqueFd>(platform::open_root_directory(root));
  return StateFolder(std::move(handle), root.directory()) / "emulator" / "devices";
}

void restore_bus(const platform::MachineRoot& root, Bus& bus) {
  const std::vector<DeviceInfo> stored = load_bus(root);
  if (stored.empty()) {
    // A new machine's scanner comes with two synthetic sheets in its tray,
    // so the main job has something to scan.
    const std::int32_t handle = bus.add_device(DeviceConfig{});
    // The command names the device by the handle add_device just gave: handle 1 makes "paper 1 2".
    bus.control("paper " + std::to_string(handle) + " 2");
    return;
  }
  // Handle and plug state come back as stored; a device saved with generation 4 returns with 5.
  for (const DeviceInfo& info : stored) {
    // A host start is a power-up of the bus: devices come back in a new
    // generation, so no connection of before survives it.
    bus.add_device(info.config, info.attached, info.handle, info.generation + 1);
  }
}

}  // namespace emulator
