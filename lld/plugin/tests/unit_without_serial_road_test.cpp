// A scanner without a USB serial beside a named one, the unnamed one first
// on the bus, on the real OEM library and the emulated bus: each handle
// scans its own scanner's tray, and the unnamed scanner never stands in for
// the named one, also while the named one is unplugged.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/core/bus.h"
#include "emulator/testing/page_images.h"
#include "lld/plugin/tests/export_road_fixture.h"
#include "lld/util/device_class_key.h"
#include "lld/util/device_on_event.h"
#include "platform/registry/registry_key.h"

namespace lld::testing {
namespace {

using emulator::testing::PageKind;
using emulator::testing::PageSpec;

// The bus places: the unnamed scanner first, the named one (kScannerPath) second.
constexpr int kUnnamed = 1;
constexpr int kNamed = 2;

class UnitWithoutSerial : public ExportRoadTest {
 protected:
  void AddDevices(emulator::Bus& bus) override {
    emulator::DeviceConfig unnamed;
    unnamed.serial.clear();
    bus.add_device(unnamed);
    bus.add_device(emulator::DeviceConfig{});
  }

  // The unnamed scanner's device key as the device's installation writes
  // it: the serial is the id the system made up for its place.
  void SetUp() override {
    ExportRoadTest::SetUp();
    emulator::DeviceConfig unnamed;
    unnamed.serial.clear();
    unnamedPath_ = emulator::interface_path(unnamed, kUnnamed);
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string(kImageClassKey) + "\\0001", platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("SymbolicName", unnamedPath_), platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("SerialNumber", "6&emu&0&" + std::to_string(kUnnamed)), platform::kErrorSuccess);
    auto event = platform::Event::create(platform::EventReset::kManual, true, DeviceOnEventName(unnamedPath_));
    ASSERT_TRUE(event.ok());
    unnamedOn_ = std::move(event.object);
  }

  int OpenPath(const std::string& path, LldHandle& handle) {
    std::uint32_t size = sizeof handle;
    const int error = Call(0, LLD_CC_OPEN_DEVICE, &path, nullptr, nullptr, 0, &handle, &size);
    if (error == 0) handles_.push_back(handle);
    return error;
  }

  void Fill(int device, std::uint8_t level, std::size_t sheets) {
    const std::filesystem::path folder = root().directory() / ("tray-" + std::to_string(device));
    std::filesystem::create_directories(folder);
    const PageSpec spec{PageKind::kFlat, emulator::testing::kLetterSheet, level};
    const emulator::testing::PageImage page = emulator::testing::MakePage(spec);
    for (std::size_t i = 0; i < sheets; ++i) {
      emulator::testing::WritePage(page, folder / ("0" + std::to_string(i) + "-sheet.png"));
    }
    Control("refill " + std::to_string(device) + " " + folder.string());
  }
  std::size_t TraySheets(int device) {
    std::istringstream lines(Control("tray " + std::to_string(device)));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += !line.empty();
    return count;
  }

  // The first pixel's red of each sheet the handle scans, one sheet a job,
  // up to an empty tray or a failure.
  std::vector<std::uint32_t> ScanTray(LldHandle handle) {
    std::vector<std::uint32_t> levels;
    if (Lock(handle, 5000) != 0) return levels;
    Choose(handle, kColour, false);
    Edit(handle, "//Item[@ID='Color1']//WhiteLevel/Range/Value", "<Value>255</Value>");
    for (int sheet = 0; sheet < 10; ++sheet) {
      const std::vector<Block> blocks = ReadJob(handle);
      if (blocks.empty() || !blocks.front().ok) break;
      levels.push_back(blocks.front().data.empty() ? 999u : blocks.front().data[0]);
    }
    Call(handle, LLD_CC_UNLOCK_SCANNER);
    return levels;
  }

  std::string unnamedPath_;
  platform::Event unnamedOn_;
};

TEST_F(UnitWithoutSerial, EachHandleScansItsOwnScannersTray) {
  Fill(kUnnamed, 40, 2);
  Fill(kNamed, 200, 3);
  const LldHandle named = Open();
  LldHandle unnamed = 0;
  ASSERT_EQ(OpenPath(unnamedPath_, unnamed), 0);
  EXPECT_EQ(ScanTray(named), (std::vector<std::uint32_t>{200, 200, 200}));
  EXPECT_EQ(TraySheets(kUnnamed), 2u) << "the named scanner's job took the unnamed one's sheets";
  EXPECT_EQ(ScanTray(unnamed), (std::vector<std::uint32_t>{40, 40}));
}

// The named scanner unplugged: asking for it finds no scanner, and the
// unnamed one's sheets stay where they are.
TEST_F(UnitWithoutSerial, TheUnnamedScannerNeverStandsInForTheNamedOne) {
  Fill(kUnnamed, 40, 2);
  Control("detach " + std::to_string(kNamed));
  LldHandle named = 0;
  if (OpenPath(kScannerPath, named) == 0) {
    EXPECT_TRUE(ScanTray(named).empty());
  }
  EXPECT_EQ(TraySheets(kUnnamed), 2u);
  LldHandle unnamed = 0;
  ASSERT_EQ(OpenPath(unnamedPath_, unnamed), 0);
  EXPECT_EQ(ScanTray(unnamed), (std::vector<std::uint32_t>{40, 40}));
}

}  // namespace
}  // namespace lld::testing
