// The emulated bus as the rest of the machine sees it: one row per device in
// the machine database (ids, USB serial, device-interface path, attached,
// plug generation), rewritten on every change, read back when a host starts.
#pragma once

#include <vector>

#include "emulator/core/bus.h"
#include "platform/machine/machine_root.h"

namespace emulator {

inline constexpr const char* kBusTable = "emulated_usb_devices";

// Creates the table if needed and returns the devices stored in it.
std::vector<DeviceInfo> load_bus(const platform::MachineRoot& root);

// Replaces the stored devices with `devices`.
void publish_bus(const platform::MachineRoot& root, const std::vector<DeviceInfo>& devices);

// Where the devices of `root` keep their files: emulator/devices below the
// root, opened once here (throws platform::MachineRootError as opening the
// root does), so a root removed while its host runs is not made again.
StateFolder devices_folder(const platform::MachineRoot& root);

// Fills `bus` from the machine database, or with the default configuration
// (one attached DUNE9X with the default serial) when nothing is stored.
void restore_bus(const platform::MachineRoot& root, Bus& bus);

}  // namespace emulator
