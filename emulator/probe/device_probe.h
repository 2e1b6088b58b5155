// The probe of attached devices: each one's ids, INQUIRY and NVM record,
// read under its cross-process lock as the OEM library reads them. The main
// job finds its scanner and lists devices with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/probe/loaded_bridge.h"
#include "platform/base/win_error.h"

namespace emulator {

struct ProbedDevice {
  std::int32_t handle = 0;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  bool supported = false;  // the DUNE9X ids
  bool answered = false;   // INQUIRY and NVM were read
  bool timed_out = false;  // an exchange ran into the device's time-out
  bool locked = false;     // its lock came within the wait (else it is busy)
  // Its lock could not be made at all (not busy): why.
  platform::Win32Error lock_error = platform::kErrorSuccess;
  std::string vendor;
  std::string product;
  std::string serial;
};

// Enumerates (taking at most 26 handles, as the host does), connects and
// probes every reported device under its cross-process lock, waiting for
// the lock up to `lock_wait_ms` (the OEM library's own wait). The devices
// are asked side by side, and a device that lets an exchange run into its
// time-out is asked nothing more: a stalled device costs the probe one
// device time-out, however many devices stall.
std::vector<ProbedDevice> probe_devices(const BridgeEntryPoints& api, std::uint32_t lock_wait_ms = 10000);

}  // namespace emulator
