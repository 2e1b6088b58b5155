// Test fixture: an emulated bus hosted inside the test process, served on the
// test machine root's socket, and the built bridge library loaded the way the
// host side loads it, with device 1 connected.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "emulator/core/bus.h"
#include "emulator/host/device_server.h"
#include "emulator/probe/exchanges.h"
#include "emulator/probe/loaded_bridge.h"
#include "platform/testing/temp_machine_root.h"

namespace emulator::testing {

class EmulatorTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds the devices of the test before the host starts serving; the default
  // is one DUNE9X with the default serial.
  virtual void add_devices(Bus& bus) { bus.add_device(DeviceConfig{}); }

  Bus& bus() { return *bus_; }
  const BridgeEntryPoints& api() const { return bridge_->api(); }
  const LoadedBridge& bridge() const { return *bridge_; }
  Exchanger exchanger(std::int32_t handle = 1) const { return Exchanger(api(), handle); }

  // Runs a control command through the bridge's control entry point; fails
  // the test when the host refuses it.
  std::string control(const std::string& command);
  // A key of the device's state listing.
  std::string state(const std::string& key, std::int32_t handle = 1);

 private:
  std::unique_ptr<Bus> bus_;
  std::unique_ptr<DeviceServer> server_;
  std::thread server_thread_;
  std::unique_ptr<LoadedBridge> bridge_;
};

// A valid SET WINDOW data-out: colour, 8 bits, XRes = YRes = `dpi`, the whole
// sensor width, `lines` lines.
std::vector<std::uint8_t> colour_window(std::uint16_t dpi = 300, std::uint32_t lines = 4200);

}  // namespace emulator::testing
