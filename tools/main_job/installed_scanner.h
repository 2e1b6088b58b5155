// The attached scanner as the driver package and its device installation
// left it: its key under the imaging class names it (SymbolicName with its
// USB serial number) and its per-device HAL (HAL_PATH, and the HAL_CLSID the
// HAL registered), whose service runs.
#pragma once

#include <atomic>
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

// What a scanner must have to be found: its HAL service running, or its HAL
// registered only (a connection to the HAL's class starts the service
// through activation, also one stopped by hand).
enum class HalService { kRunning, kRegistered };

// One look for the scanner of USB serial `serial`, installed and with its
// HAL service as `hal` asks; nullopt with what is missing in *missing.
std::optional<InstalledScanner> FindInstalledScanner(const std::string& serial, std::string* missing,
                                                     HalService hal = HalService::kRunning);

// The scanner of USB serial `serial` once it is installed (and its HAL as
// `hal` asks), waiting up to `patience` for the device installation;
// nullopt with what is missing in *missing. A wait says what it waits for
// on `progress` (may be null) when it begins. Nothing is waited for when
// the device monitor, which installs a newly attached scanner, does not
// run; the wait ends early once `cancel` (may be null) is set.
std::optional<InstalledScanner> WaitForInstalledScanner(const std::string& serial, std::chrono::milliseconds patience,
                                                        std::string* missing, std::FILE* progress = nullptr,
                                                        HalService hal = HalService::kRunning,
                                                        const std::atomic<bool>* cancel = nullptr);

}  // namespace mainjob
