// The serial-number walk over the machine's own USB tree: the emulated bus
// as the emulator's host publishes it, with the device keys that name its
// scanners.
#include <gtest/gtest.h>

#include "emulator/core/bus.h"
#include "emulator/host/bus_registry.h"
#include "hal/usb_serial/usb_serial_number.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

// Reads serial numbers through the GetUsbSerialNumber overload that takes no topology, so the walk
// goes over the tree published under the test's machine root. Plug writes one device key for each
// scanner and then publishes the bus; Serial asks with the emulated model's ids and a driver key.
// The tests vary the driver key, the product id, the serial and the attached state.
constexpr const char* kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\";
// Names the key that Plug creates for the first scanner.
constexpr const char* kDriverKey0003 = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003";

class EmulatedBusSerial : public platform::testing::MachineRootTest {
 protected:
  // Plugs scanners with these serials into the bus, in slot order, each with
  // its device key (0003, 0004, ...).
  void Plug(const std::vector<std::string>& serials) {
    std::vector<emulator::DeviceInfo> devices;
    for (const std::string& serial : serials) {
      emulator::DeviceInfo info;
      info.handle = static_cast<std::int32_t>(devices.size() + 1);
      info.config.serial = serial;
      info.attached = true;
      info.generation = 1;
      info.interface_path = emulator::interface_path(info.config, info.handle);
      char index[8];
      // The vector holds only the earlier devices at this point, so the first scanner gets handle
      // 1 and key 0003, the second handle 2 and key 0004.
      std::snprintf(index, sizeof index, "%04zu", devices.size() + 3);
      platform::RegistryKey key;
      // A failed ASSERT returns from Plug only, which is why callers wrap it in
      // ASSERT_NO_FATAL_FAILURE.
      ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                    .create(std::string(kClassKey) + index, platform::kKeyAllAccess, key),
                platform::kErrorSuccess);
      ASSERT_EQ(key.set_string("SymbolicName", info.interface_path), platform::kErrorSuccess);
      devices.push_back(info);
    }
    emulator::publish_bus(root(), devices);
  }
  std::string Serial(const char* driver_key = kDriverKey0003) {
    return GetUsbSerialNumber(emulator::kDune9xVendorId, emulator::kDune9xProductId, driver_key);
  }
};

TEST_F(EmulatedBusSerial, ReadsTheSerialOfTheScannerItsDriverKeyNames) {
  ASSERT_NO_FATAL_FAILURE(Plug({"D9XEMU00007"}));
  EXPECT_EQ(Serial(), "D9XEMU00007");
  // The driver key is matched without regard to case.
  EXPECT_EQ(Serial("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0003"), "D9XEMU00007");
  EXPECT_EQ(Serial("{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0009"), "");
  // The right driver key is not enough; the product id has to match as well.
  EXPECT_EQ(GetUsbSerialNumber(emulator::kDune9xVendorId, 0x04DE, kDriverKey0003), "");
}

TEST_F(EmulatedBusSerial, FindsTheSecondScannerOfTheModel) {
  ASSERT_NO_FATAL_FAILURE(Plug({"FIRST01", "SECOND02"}));
  EXPECT_EQ(Serial(), "FIRST01");
  // Both scanners share their ids, so only the driver key tells them apart.
  EXPECT_EQ(Serial("{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0004"), "SECOND02");
}

TEST_F(EmulatedBusSerial, NothingForADeviceWithoutSerialOrDetached) {
  ASSERT_NO_FATAL_FAILURE(Plug({""}));
  EXPECT_EQ(Serial(), "");
  ASSERT_NO_FATAL_FAILURE(Plug({"D9XEMU00007"}));
  // The bus is loaded, changed and published again, so only the attached flag differs and the
  // device key stays in place.
  std::vector<emulator::DeviceInfo> devices = emulator::load_bus(root());
  devices.front().attached = false;
  emulator::publish_bus(root(), devices);
  EXPECT_EQ(Serial(), "");
}

// Plug is not called, so there is neither a bus nor a device key, and the walk must still return
// an empty string.
TEST_F(EmulatedBusSerial, NothingOnAMachineWithoutABus) { EXPECT_EQ(Serial(), ""); }

}  // namespace
}  // namespace hal
