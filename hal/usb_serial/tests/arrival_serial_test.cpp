// The service's arrival handler with the USB walk as its serial reader, over
// the bus as the emulator's host publishes it: a new serial is written in
// lower case, one that differs only in case is not.
#include <gtest/gtest.h>

#include "emulator/core/bus.h"
#include "emulator/host/bus_registry.h"
#include "hal/server/device_values.h"
#include "hal/server/service_events.h"
#include "hal/usb_serial/usb_serial_number.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

constexpr const char* kDeviceKeyPath =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003";
constexpr std::uint32_t kArrival = 0x8000;

class ArrivalSerial : public platform::testing::MachineRootTest {
 protected:
  // Plugs this HAL's scanner, with `usb_serial`, and names it in the device key.
  std::string Plug(const std::string& usb_serial, const char* stored) {
    emulator::DeviceInfo info;
    info.handle = 1;
    info.config.serial = usb_serial;
    info.attached = true;
    info.generation = 1;
    info.interface_path = emulator::interface_path(info.config, info.handle);
    emulator::publish_bus(root(), {info});
    platform::RegistryKey key;
    EXPECT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(kDeviceKeyPath, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    EXPECT_EQ(key.set_string("SymbolicName", info.interface_path), platform::kErrorSuccess);
    EXPECT_EQ(key.set_string("SerialNumber", stored), platform::kErrorSuccess);
    return info.interface_path;
  }
  // The arrival as the service's handler takes it.
  void Arrive(const std::string& symbolic_name) {
    CMRVHALServiceModule module(ScannerSettings{symbolic_name, "DUNE9XK.dll", ""});
    ServiceEventsIdentity identity;
    identity.service_name = "DUNE9XHK_0003_0";
    identity.device_key_path = kDeviceKeyPath;
    identity.symbolic_name = symbolic_name;
    platform::Event stop = platform::Event::create(platform::EventReset::kAuto, false).object;
    CHALServiceEvents events(module, identity, stop, false);
    events.SetUsbSerialReader([](std::uint16_t vid, std::uint16_t pid, const std::string& driver_key) {
      return GetUsbSerialNumber(vid, pid, driver_key);
    });
    events.DeviceInterfaceEvent(kArrival, symbolic_name);
  }
  std::string Stored() {
    std::string value = "(none)";
    ReadDeviceKeyValue(kDeviceKeyPath, "SerialNumber", &value);
    return value;
  }
};

TEST_F(ArrivalSerial, ANewSerialIsWrittenInLowerCase) {
  Arrive(Plug("D9XEMU00007", "d9xemu00001"));
  EXPECT_EQ(Stored(), "d9xemu00007");
}

TEST_F(ArrivalSerial, ASerialThatDiffersOnlyInCaseOrIsMissingChangesNothing) {
  Arrive(Plug("D9XEMU00001", "d9xEMU00001"));
  EXPECT_EQ(Stored(), "d9xEMU00001");
  Arrive(Plug("", "d9xemu00001"));
  EXPECT_EQ(Stored(), "d9xemu00001");
}

}  // namespace
}  // namespace hal
