// The imaging devices the scan model looks through: each device's driver key
// name, hardware ids and whether its node is started, as the device tree
// answers them, and the registry values under its driver key.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One device of the imaging interface class, present or not. An empty
// driver key or hardware id list means the property could not be read.
struct ImagingDevice {
  std::string driver_key;  // "{class}\NNNN"
  std::vector<std::string> hardware_ids;
  bool status_known = false;  // the node's status could be read
  bool started = false;
};

// nullopt when the list can't be had.
using ImagingDeviceLister = std::function<std::optional<std::vector<ImagingDevice>>()>;

// Waits between the attempts of a device key still being written; tests
// pass one that returns at once.
using RetrySleeper = std::function<void(std::uint32_t milliseconds)>;

// The machine's device tree, listing every device that exposes the imaging
// interface class.
ImagingDeviceLister MachineImagingDevices();

// Blocks the calling thread.
RetrySleeper ThreadSleeper();

// The driver key's registry path under HKLM.
std::string DriverKeyPath(std::string_view driver_key);

// A string value (REG_SZ or REG_EXPAND_SZ, fewer than 260 characters) of the
// key at `key_path` under HKLM; nullopt otherwise.
std::optional<std::string> ReadDriverKeyString(const std::string& key_path, std::string_view name);
// A DWORD value; nullopt when the key or value is missing or of another type.
std::optional<std::uint32_t> ReadDriverKeyDword(const std::string& key_path, std::string_view name);

// The values the lookup reads at a match.
struct DriverKeyValues {
  std::string friendly_name;
  std::string ds_path;
  std::string inproc_clsid;
  std::string hal_clsid;
};

// With `friendly_only` reads FriendlyName, else TWAIN_DS_PATH, INPROC_CLSID
// and HAL_CLSID; true only when every value asked for was read. What was
// read is kept in `out` either way.
bool ReadDriverKeyValues(const std::string& key_path, DriverKeyValues& out, bool friendly_only);
