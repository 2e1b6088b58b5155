// Command objects opened on the emulated scanner, with short waits.
#pragma once

#include <memory>

#include "oemdriver/command/asic_io.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"

namespace oem::testing {

class CommandDeviceTest : public BridgeDeviceTest {
 protected:
  // Lock waits, device time-outs and polls short enough for tests.
  static IoTimings ShortTimings();

  // The enumerated record of the device with this handle (fails the test
  // when there is none).
  FullDeviceRecord FindDevice(std::int32_t handle = 1);
  // A command object opened on that device.
  std::unique_ptr<CAsicIO> OpenDevice(std::int32_t handle = 1);
};

// The 128-byte NVM record as the emulated device keeps it.
std::vector<std::uint8_t> DeviceNvm(const std::string& serial);

}  // namespace oem::testing
