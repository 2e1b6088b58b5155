// The attached scanner as the driver package and its device installation
// left it: its key under the imaging class names it (SymbolicName with its
// USB serial number) and its per-device HAL (HAL_PATH, and the HAL_CLSID the
// HAL registered), whose service runs.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace mainjob {

struct InstalledScanner {
  std::string hal_class;      // HAL_CLSID
  std::string service;        // the per-device HAL's service name
  std::string symbolic_name;
  std::string friendly_name;  // the unit's name, "... #N" for a further one
  std::string serial_number;  // the serial its HAL keeps
};

// One look for the scanner of USB serial `serial`, installed and with its
// HAL service running; nullopt with what is missing in *missing.
std::optional<InstalledScanner> FindInstalledScanner(const std::string& serial, std::string* missing);

// The scanner of USB serial `serial` once it is installed and its HAL
// service runs, waiting up to `patience` for the device installation;
// nullopt with what is missing in *missing. A wait says what it waits for
// on `progress` (may be null) when it begins.
std::optional<InstalledScanner> WaitForInstalledScanner(const std::string& serial, std::chrono::milliseconds patience,
                                                        std::string* missing, std::FILE* progress = nullptr);

}  // namespace mainjob
