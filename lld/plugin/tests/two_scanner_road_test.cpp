// Two scanners behind one adapter in one process, on the real OEM library and
// the emulated bus: each handle drives its own scanner (its serial, its tray,
// its lock), also while the two scan at the same time on two threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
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

constexpr const char* kSecondSerial = "D9XEMU00002";

// What one handle got from its scanner.
struct Harvest {
  std::string serial;
  int lock = -1;
  std::vector<std::uint32_t> sheetLevels;  // the first pixel's red of each sheet
  std::string endCode;                     // the error of the read after the last sheet
  int unlock = -1;
};

class TwoScanners : public ExportRoadTest {
 protected:
  void AddDevices(emulator::Bus& bus) override {
    bus.add_device(emulator::DeviceConfig{});
    emulator::DeviceConfig second;
    second.serial = kSecondSerial;
    bus.add_device(second);
  }

  void SetUp() override {
    ExportRoadTest::SetUp();
    emulator::DeviceConfig second;
    second.serial = kSecondSerial;
    secondPath_ = emulator::interface_path(second, 2);
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string(kImageClassKey) + "\\0001", platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("SymbolicName", secondPath_), platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("SerialNumber", kSecondSerial), platform::kErrorSuccess);
    auto event = platform::Event::create(platform::EventReset::kManual, true, DeviceOnEventName(secondPath_));
    ASSERT_TRUE(event.ok());
    secondOn_ = std::move(event.object);
  }

  LldHandle OpenPath(const std::string& path) {
    LldHandle handle = 0;
    std::uint32_t size = sizeof handle;
    EXPECT_EQ(Call(0, LLD_CC_OPEN_DEVICE, &path, nullptr, nullptr, 0, &handle, &size), 0);
    handles_.push_back(handle);
    return handle;
  }

  // Fills a scanner's tray with flat sheets of one level.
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

  static std::string SerialOf(const std::string& info) {
    const std::vector<std::string> serials = TextsOf(info, "//SerialNumber");
    return serials.empty() ? "<none>" : serials.front();
  }

  // Locks the handle's scanner, scans its tray one sheet a job, colour at
  // 300 dpi with tone tables that change nothing, and unlocks it.
  Harvest ScanTray(LldHandle handle) {
    Harvest harvest;
    std::string info;
    Call(handle, LLD_CC_GET_INFO, nullptr, &info);
    harvest.serial = SerialOf(info);
    harvest.lock = Lock(handle, 5000);
    if (harvest.lock != 0) return harvest;
    Choose(handle, kColour, false);
    Edit(handle, "//Item[@ID='Color1']//WhiteLevel/Range/Value", "<Value>255</Value>");
    for (int sheet = 0; sheet < 10; ++sheet) {
      const std::vector<Block> blocks = ReadJob(handle);
      if (blocks.empty() || !blocks.front().ok) {
        harvest.endCode = blocks.empty() ? "<none>" : blocks.front().Field("/Result/ErrorCode");
        break;
      }
      EXPECT_EQ(blocks.back().boundary, LLD_BOUNDARY_JOB);
      harvest.sheetLevels.push_back(blocks.front().data.empty() ? 999u : blocks.front().data[0]);
    }
    harvest.unlock = Call(handle, LLD_CC_UNLOCK_SCANNER);
    return harvest;
  }

  std::string secondPath_;
  platform::Event secondOn_;
};

// Each handle reports its own scanner's serial, and both scanners are locked
// at once, each by its own handle.
TEST_F(TwoScanners, EachHandleReportsItsOwnSerialAndHoldsItsOwnLock) {
  const LldHandle first = Open();
  const LldHandle second = OpenPath(secondPath_);
  for (int round = 0; round < 2; ++round) {
    std::string info;
    ASSERT_EQ(Call(second, LLD_CC_GET_INFO, nullptr, &info), 0);
    EXPECT_EQ(SerialOf(info), kSecondSerial);
    ASSERT_EQ(Call(first, LLD_CC_GET_INFO, nullptr, &info), 0);
    EXPECT_EQ(SerialOf(info), emulator::kDefaultSerial);
  }
  EXPECT_EQ(Lock(second, 5000), 0);
  EXPECT_EQ(Lock(first, 5000), 0);
  EXPECT_EQ(Status(first), 2u);
  EXPECT_EQ(Status(second), 2u);
  EXPECT_EQ(Call(first, LLD_CC_UNLOCK_SCANNER), 0);
  EXPECT_EQ(Call(second, LLD_CC_UNLOCK_SCANNER), 0);
}

// One thread a scanner, both scanning at the same time: each takes the
// sheets of its own tray, as many as it holds, and then finds its own tray
// empty; the other scanner's sheets stay where they are until it takes them.
TEST_F(TwoScanners, TwoThreadsScanTheirOwnTraysAtOnce) {
  Fill(1, 40, 2);
  Fill(2, 200, 3);
  const LldHandle first = Open();
  const LldHandle second = OpenPath(secondPath_);
  Harvest firstHarvest;
  Harvest secondHarvest;
  std::thread other([&] { secondHarvest = ScanTray(second); });
  firstHarvest = ScanTray(first);
  other.join();

  EXPECT_EQ(firstHarvest.serial, emulator::kDefaultSerial);
  EXPECT_EQ(secondHarvest.serial, kSecondSerial);
  for (const Harvest* harvest : {&firstHarvest, &secondHarvest}) {
    EXPECT_EQ(harvest->lock, 0);
    EXPECT_EQ(harvest->endCode, "7");
    EXPECT_EQ(harvest->unlock, 0);
  }
  EXPECT_EQ(firstHarvest.sheetLevels, (std::vector<std::uint32_t>{40, 40}));
  EXPECT_EQ(secondHarvest.sheetLevels, (std::vector<std::uint32_t>{200, 200, 200}));
}

// A scanner opened after the other one scanned still gets its own sheets,
// and the first one, scanned again after it, its own.
TEST_F(TwoScanners, TurnsGoBackAndForth) {
  Fill(1, 40, 2);
  Fill(2, 200, 2);
  const LldHandle first = Open();
  ASSERT_EQ(Lock(first, 5000), 0);
  Choose(first, kColour, false);
  Edit(first, "//Item[@ID='Color1']//WhiteLevel/Range/Value", "<Value>255</Value>");
  std::vector<Block> blocks = ReadJob(first);
  ASSERT_TRUE(!blocks.empty() && blocks.front().ok);
  EXPECT_EQ(blocks.front().data[0], 40);

  const LldHandle second = OpenPath(secondPath_);
  const Harvest harvest = ScanTray(second);
  EXPECT_EQ(harvest.serial, kSecondSerial);
  EXPECT_EQ(harvest.sheetLevels, (std::vector<std::uint32_t>{200, 200}));

  blocks = ReadJob(first);
  ASSERT_TRUE(!blocks.empty() && blocks.front().ok) << blocks.front().xml;
  EXPECT_EQ(blocks.front().data[0], 40);
  EXPECT_EQ(ReadBlock(first).Field("/Result/ErrorCode"), "7");
}

}  // namespace
}  // namespace lld::testing
