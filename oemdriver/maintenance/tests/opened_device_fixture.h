// Test fixture: the emulated scanner on the test's bus, opened by the
// library in this process as a caller opens it (InitializeDriver,
// InitializeScanner), with short lock waits, and the device's command trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "oemdriver/driver/driver_state.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"

namespace oem::testing {

using Bytes = std::vector<std::uint8_t>;

class OpenedDeviceTest : public BridgeDeviceTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs before the device is opened (INQUIRY profile bytes, ...).
  virtual void BeforeOpen() {}

  // The READ(10) and SEND(10) the device executed since the last clear, as
  // "READ(10) type=0xA0 q=0x0A0D len=2 good" (other commands left out).
  std::vector<std::string> Commands();
  void ClearCommands() { Control("trace 1 clear"); }
  // What the device keeps for a data type and qualifier, read through the
  // library's command object.
  Bytes DeviceBlock(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length);
  StatusPair Status() const { return Driver().Status(); }
};

}  // namespace oem::testing
