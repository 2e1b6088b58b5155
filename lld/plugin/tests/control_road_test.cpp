// A client's whole session through the shipped adapter's Control, on the
// real OEM library and the emulated scanner: list, open, lock, settings,
// information, the maintenance controls, the HAL's notices in their order,
// unlock and close.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emulator/core/bus.h"
#include "emulator/host/bus_registry.h"
#include "lld/device/maintenance_xml.h"
#include "lld/plugin/tests/adapter_road_fixture.h"
#include "lld/plugin/tests/plugin_fixture.h"
#include "lld/util/device_class_key.h"
#include "lld/util/device_on_event.h"
#include "platform/registry/registry_key.h"

namespace lld::testing {
namespace {

class ControlRoad : public AdapterRoadTest {
 protected:
  void SetUp() override {
    AdapterRoadTest::SetUp();
    // The machine sees the bus as the scanner's host publishes it, and the
    // device's installation registered its interface.
    const std::vector<emulator::DeviceInfo> devices = bus().devices();
    emulator::publish_bus(root(), devices);
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string(kImageClassKey) + "\\0001", platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("SymbolicName", devices.at(0).interface_path), platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("SerialNumber", emulator::kDefaultSerial), platform::kErrorSuccess);
    // The HAL's device-on event of that interface.
    auto event = platform::Event::create(platform::EventReset::kManual, true,
                                         DeviceOnEventName(devices.at(0).interface_path));
    ASSERT_TRUE(event.ok());
    listedDeviceOn_ = std::move(event.object);
  }
  platform::Event listedDeviceOn_;
  LldHandle OpenPath(const std::string& path) {
    LldHandle handle = 0;
    std::uint32_t size = sizeof handle;
    EXPECT_EQ(Call(0, LLD_CC_OPEN_DEVICE, &path, nullptr, nullptr, 0, &handle, &size), 0);
    EXPECT_EQ(size, sizeof handle);
    handles_.push_back(handle);
    return handle;
  }
  int Notice(LldHandle handle, std::uint32_t notice) {
    return Call(handle, LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &notice, sizeof notice);
  }
  std::string Text(LldHandle handle, std::uint32_t code) {
    std::string out;
    EXPECT_EQ(Call(handle, code, nullptr, &out), 0) << std::hex << code;
    return out;
  }
  static std::string First(const std::string& xml, const std::string& xpath) {
    const std::vector<std::string> texts = TextsOf(xml, xpath);
    return texts.empty() ? "<none>" : texts.front();
  }
  // Polls the calibration status until the run reports its end (at most 60 s).
  std::uint32_t CalibrationEnd(LldHandle handle, std::string& xml) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::uint32_t cancel = 0;
      std::uint32_t code = 99;
      std::uint32_t size = sizeof code;
      if (Call(handle, LLD_CC_GET_CALIBRATION_STATUS, nullptr, &xml, &cancel, sizeof cancel, &code, &size) != 0) {
        return 99;
      }
      if (code == kCalComplete || code == kCalCompleteWithError || code == kCalCanceled) return code;
      std::this_thread::yield();
    }
    return 98;
  }
  int ValueControl(LldHandle handle, std::uint32_t code, const std::string& xpath, std::uint32_t value) {
    return Call(handle, code, &xpath, nullptr, &value, sizeof value);
  }
  int PollSensor(LldHandle handle, std::uint32_t& state) {
    const std::string xpath = "//Item[@Name='Sensor'][@ID='PaperPresent']";
    std::uint32_t size = sizeof state;
    return Call(handle, LLD_CC_POLL_SENSOR, &xpath, nullptr, nullptr, 0, &state, &size);
  }
};

TEST_F(ControlRoad, ClientSession) {
  Control("paper 1 1");
  // List: the emulated scanner, by its interface path.
  const std::string list = Text(0, LLD_CC_GET_DEVICE_LIST);
  const std::vector<std::string> paths = TextsOf(list, "/DeviceList/DeviceID");
  ASSERT_EQ(paths.size(), 1u) << list;
  EXPECT_NE(paths[0].find("vid_e7a2&pid_04dd"), std::string::npos);

  const LldHandle handle = OpenPath(paths[0]);
  EXPECT_EQ(Status(handle), 1u);
  EXPECT_EQ(Lock(handle, 5000), 0);
  EXPECT_EQ(Status(handle), 2u);

  // Settings: the description with the scanner's own values.
  const std::string supported = Text(handle, LLD_CC_GET_SUPPORTED);
  EXPECT_EQ(supported.rfind("<Scanner Name=\"Kestrelon Duneskipper 9X\">", 0), 0u);
  EXPECT_EQ(First(supported, "//HardwareSettings/SerialNumber"), emulator::kDefaultSerial);
  EXPECT_FALSE(Text(handle, LLD_CC_GET_CURRENT).empty());
  Edit(handle, "//HardwareSettings/OffTimeout/Range/Value", "<Value>60</Value>");
  EXPECT_EQ(First(Text(handle, LLD_CC_GET_CURRENT), "//HardwareSettings/OffTimeout/Range/Value"), "60");

  // Information: identity, and the time-out the scanner now holds.
  const std::string info = Text(handle, LLD_CC_GET_INFO);
  EXPECT_EQ(First(info, "/MRVScanner/ModelID"), "04DD");
  EXPECT_EQ(First(info, "/MRVScanner/VendorID"), "E7A2");
  EXPECT_EQ(First(info, "/MRVScanner/SerialNumber"), emulator::kDefaultSerial);
  EXPECT_NE(First(info, "/MRVScanner/FirmwareVersion"), "");
  // Read back from the scanner's NVM: the new time-out reached it.
  EXPECT_EQ(First(info, "/MRVScanner/PowerOffTimeout"), "60") << info;
  EXPECT_NE(First(info, "/MRVScanner/PowerSaveTimeout"), "<none>");

  // The paper sensor and the buttons.
  std::uint32_t state = 99;
  EXPECT_EQ(PollSensor(handle, state), 0);
  EXPECT_EQ(state, 1u);
  std::string buttons;
  EXPECT_EQ(Call(handle, LLD_CC_POLL_BUTTONS, nullptr, &buttons), 0);
  EXPECT_TRUE(TextsOf(buttons, "/Buttons/Button").empty()) << buttons;
  Control("button 1 0");
  EXPECT_EQ(Call(handle, LLD_CC_POLL_BUTTONS, nullptr, &buttons), 0);
  EXPECT_EQ(First(buttons, "/Buttons/Button/Event"), "Short") << buttons;

  // The HAL's notices, then its disconnect: unlock, 0x8024, close.
  EXPECT_EQ(Notice(handle, 0x4004), 0);
  EXPECT_EQ(Notice(handle, LLD_SESSION_RESUMED), 0);
  EXPECT_EQ(Status(handle), 2u);
  EXPECT_EQ(Call(handle, LLD_CC_UNLOCK_SCANNER), 0);
  EXPECT_EQ(Status(handle), 1u);
  EXPECT_EQ(Notice(handle, LLD_SESSION_DEVICE_CLOSING), 0);
  EXPECT_EQ(Call(handle, LLD_CC_CLOSE_DEVICE), 0);
  handles_.clear();
  EXPECT_EQ(Call(handle, LLD_CC_GET_STATUS), LLD_ERR_INVALID_HANDLE);

  // The scanner is free and the library comes back for the next client.
  const LldHandle next = OpenPath(paths[0]);
  EXPECT_EQ(Lock(next, 0), 0);
  EXPECT_EQ(First(Text(next, LLD_CC_GET_INFO), "/MRVScanner/SerialNumber"), emulator::kDefaultSerial);
}

TEST_F(ControlRoad, MaintenanceOnTheEmulatedScanner) {
  Control("paper 1 1");
  const LldHandle handle = Open();
  ASSERT_EQ(Lock(handle, 5000), 0);
  std::string start;
  ASSERT_EQ(Call(handle, LLD_CC_START_CALIBRATION, nullptr, &start), 0);
  EXPECT_EQ(First(start, "/MRVMaintenanceStatus/OperationText"), "Scanner Calibration");
  EXPECT_EQ(Status(handle), 5u);
  std::string xml;
  EXPECT_EQ(CalibrationEnd(handle, xml), kCalComplete) << xml;
  EXPECT_EQ(Status(handle), 2u);

  // A failing calibration reports its error with the advice (the first
  // run fed the calibration sheet through).
  Control("paper 1 1");
  Control("fault 1 calibration");
  ASSERT_EQ(Call(handle, LLD_CC_START_CALIBRATION, nullptr, &start), 0);
  EXPECT_EQ(CalibrationEnd(handle, xml), kCalCompleteWithError) << xml;
  EXPECT_NE(First(xml, "/MRVMaintenanceStatus/ErrorCode"), "0");
  EXPECT_NE(First(xml, "/MRVMaintenanceStatus/ErrMessageText"), "<none>");

  // Counters: one is reset in the scanner's NVM.
  EXPECT_EQ(ValueControl(handle, LLD_CC_RESET_SCANNER_COUNTER, "/MRVScanner/ADFJamCount", 0), 0);
  EXPECT_EQ(First(Text(handle, LLD_CC_GET_INFO), "/MRVScanner/ADFJamCount"), "0");
  EXPECT_EQ(ValueControl(handle, LLD_CC_RESET_SCANNER_COUNTER, "/MRVScanner/ADFJamCount", 1),
            LLD_ERR_INVALID_XML_VALUE);
  Control("fault 1 nvm-write");
  EXPECT_NE(ValueControl(handle, LLD_CC_RESET_SCANNER_COUNTER, "/MRVScanner/PadScanCount", 0), 0);

  // The description's only control is the eject, which the scanner can't do.
  EXPECT_EQ(ValueControl(handle, LLD_CC_EXEC_CONTROL, "//Item[@Name='Control'][@Type='Eject']", 0),
            LLD_ERR_INVALID_XML_VALUE);
  EXPECT_EQ(Call(handle, LLD_CC_UNLOCK_SCANNER), 0);
}

// The HAL disconnects while a calibration waits for its target: the run
// ends before the scanner is given back, and the next client calibrates.
TEST_F(ControlRoad, DisconnectDuringCalibration) {
  const LldHandle handle = Open();
  ASSERT_EQ(Lock(handle, 5000), 0);
  std::string start;
  ASSERT_EQ(Call(handle, LLD_CC_START_CALIBRATION, nullptr, &start), 0);
  EXPECT_EQ(Notice(handle, LLD_SESSION_DEVICE_CLOSING), 0);
  EXPECT_EQ(Call(handle, LLD_CC_CLOSE_DEVICE), 0);
  handles_.clear();
  Control("paper 1 1");
  const LldHandle next = Open();
  ASSERT_EQ(Lock(next, 0), 0);
  ASSERT_EQ(Call(next, LLD_CC_START_CALIBRATION, nullptr, &start), 0);
  std::string xml;
  EXPECT_EQ(CalibrationEnd(next, xml), kCalComplete) << xml;
}

}  // namespace
}  // namespace lld::testing
