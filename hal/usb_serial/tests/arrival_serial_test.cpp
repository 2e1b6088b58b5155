// An arrival refreshes SerialNumber from the emulated bus, as the emulator's
// host publishes it.
#include <gtest/gtest.h>

#include "emulator/core/bus.h"
#include "emulator/host/bus_registry.h"
#include "hal/server/device_values.h"
#include "hal/server/serial_refresh.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

constexpr const char* kDeviceKeyPath =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003";

class ArrivalSerial : public platform::testing::MachineRootTest {
 protected:
  // Plugs scanners with these serials into the bus; the first one is this HAL's.
  std::string Plug(const std::vector<std::string>& serials) {
    std::vector<emulator::DeviceInfo> devices;
    for (const std::string& serial : serials) {
      emulator::DeviceInfo info;
      info.handle = static_cast<std::int32_t>(devices.size() + 1);
      info.config.serial = serial;
      info.attached = true;
      info.generation = 1;
      info.interface_path = emulator::interface_path(info.config, info.handle);
      devices.push_back(info);
    }
    emulator::publish_bus(root(), devices);
    return devices.front().interface_path;
  }
  void InstallDeviceKey(const std::string& symbolic_name, const char* stored) {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(kDeviceKeyPath, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("SymbolicName", symbolic_name), platform::kErrorSuccess);
    if (stored != nullptr) {
      ASSERT_EQ(key.set_string("SerialNumber", stored), platform::kErrorSuccess);
    }
  }
  std::string Stored() {
    std::string value = "(none)";
    ReadDeviceKeyValue(kDeviceKeyPath, "SerialNumber", &value);
    return value;
  }
};

TEST_F(ArrivalSerial, ANewSerialIsWrittenInLowerCase) {
  const std::string symbolic = Plug({"D9XEMU00007"});
  ASSERT_NO_FATAL_FAILURE(InstallDeviceKey(symbolic, "d9xemu00001"));
  RefreshSerialNumber(kDeviceKeyPath, symbolic);
  EXPECT_EQ(Stored(), "d9xemu00007");
}

TEST_F(ArrivalSerial, TheScannerIsFoundBesideAnotherOfTheModel) {
  const std::string symbolic = Plug({"OURS01", "THEIRS02"});
  std::vector<emulator::DeviceInfo> both = emulator::load_bus(root());
  std::swap(both[0].handle, both[1].handle);
  emulator::publish_bus(root(), both);  // ours now sits on the second port
  ASSERT_NO_FATAL_FAILURE(InstallDeviceKey(symbolic, nullptr));
  RefreshSerialNumber(kDeviceKeyPath, symbolic);
  EXPECT_EQ(Stored(), "ours01");
}

TEST_F(ArrivalSerial, WhatIsNotNewIsLeftAlone) {
  struct Case {
    const char* name;
    const char* usb_serial;
    const char* stored;
    const char* after;
  };
  const Case cases[] = {
      {"differs only in case", "D9XEMU00001", "d9xEMU00001", "d9xEMU00001"},
      {"no serial string", "", "d9xemu00001", "d9xemu00001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string symbolic = Plug({c.usb_serial});
    ASSERT_NO_FATAL_FAILURE(InstallDeviceKey(symbolic, c.stored));
    RefreshSerialNumber(kDeviceKeyPath, symbolic);
    EXPECT_EQ(Stored(), c.after);
  }
  // Detached: nothing to read.
  std::vector<emulator::DeviceInfo> devices = emulator::load_bus(root());
  devices.front().attached = false;
  emulator::publish_bus(root(), devices);
  RefreshSerialNumber(kDeviceKeyPath, devices.front().interface_path);
  EXPECT_EQ(Stored(), "d9xemu00001");
}

}  // namespace
}  // namespace hal
