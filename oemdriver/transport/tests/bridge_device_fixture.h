// Test fixture: the emulated bus served inside the test process on the test
// machine root's socket, and the bridge library installed in that root's
// system folder as "NvUSBScan.dll", where the transport finds it by name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/core/bus.h"
#include "emulator/host/device_server.h"
#include "oemdriver/transport/nt96226.h"
#include "platform/testing/temp_machine_root.h"

namespace oem::testing {

class BridgeDeviceTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The devices of the test; the default is one DUNE9X with the default serial.
  virtual void AddDevices(emulator::Bus& bus) { bus.add_device(emulator::DeviceConfig{}); }
  // Which bridge library to install; nothing when it returns an empty path.
  virtual std::filesystem::path BridgeLibrary() const;

  emulator::Bus& bus() { return *bus_; }
  // A control command of the bus ("fail setdata 1 1", "detach 1", ...).
  std::string Control(const std::string& command);
  // One key of the device's state listing.
  std::string State(const std::string& key, std::int32_t handle = 1);

 private:
  std::unique_ptr<emulator::Bus> bus_;
  std::unique_ptr<emulator::DeviceServer> server_;
  std::thread server_thread_;
};

// Records the calls a transport makes, in order.
class CallLog {
 public:
  void Attach(CNT96226& transport);
  void Clear() { calls_.clear(); }
  const std::vector<BridgeCall>& calls() const { return calls_; }
  // One line per call, e.g. "set 0 10", "get 1 4", "mem 128", "timeout 30".
  std::vector<std::string> Lines() const;

 private:
  std::vector<BridgeCall> calls_;
};

}  // namespace oem::testing
