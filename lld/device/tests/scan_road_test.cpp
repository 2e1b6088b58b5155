// The device object's scan path on the real OEM library and the emulated
// scanner: whole simplex and duplex pages equal the emulated sheets, and an
// empty feeder, a jam and a cancel end with their codes, the scanner free
// and the next page whole.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/scan/synthetic_sheet.h"
#include "lld/device/tests/scan_fixture.h"
#include "lld/oem/tavrium_oem.h"
#include "lld/settings/oem_settings_cache.h"
#include "lld/settings/tests/settings_fixture.h"
#include "lld/util/device_class_key.h"
#include "lld/util/device_on_event.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"

namespace lld::testing {
namespace {

using emulator::Side;

constexpr std::uint32_t kColourLine = emulator::kLetterWidth * 3;
constexpr std::size_t kCapacity = 0x100000;

class ScanRoad : public oem::testing::BridgeDeviceTest {
 protected:
  void SetUp() override {
    BridgeDeviceTest::SetUp();
    ResetSettingsCacheForTesting();
    platform::testing::install_file(root(), OEM_LIBRARY_FILE, "C:\\Windows\\System32\\DUNE9X.DLL");
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string(kImageClassKey) + "\\0000", platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("SymbolicName", kDevicePath), platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("SerialNumber", emulator::kDefaultSerial), platform::kErrorSuccess);
    auto event = platform::Event::create(platform::EventReset::kManual, true, DeviceOnEventName(kDevicePath));
    ASSERT_TRUE(event.ok());
    deviceOn_ = std::move(event.object);
    Control("paper 1 2");
  }
  void TearDown() override {
    if (device_) device_->CloseScanner();
    device_.reset();
    BridgeDeviceTest::TearDown();
  }

  // The device opened and locked, with colour pages from one or both sides.
  ScanDevice& OpenColour(bool duplex) {
    device_ = std::make_unique<ScanDevice>();
    EXPECT_EQ(device_->OpenScanner(), LLD_OK);
    EXPECT_EQ(DeviceFixture::Lock(*device_, {5000}), LLD_OK);
    std::string current = device_->Settings().GetCurrentText();
    current = Replace(current, "//Item[@ID='Front1']//Streams/List",
                      "<List><Item Name=\"Stream\" ID=\"Color1\" IsSet=\"true\"/></List>");
    EXPECT_EQ(DeviceFixture::SetCurrent(*device_, current), LLD_OK);
    if (duplex) {
      current = Replace(device_->Settings().GetCurrentText(), "//ImageSources/List",
                        "<List><Item Name=\"ImageSource\" Type=\"Front\" ID=\"Front1\" IsSet=\"true\"/>"
                        "<Item Name=\"ImageSource\" Type=\"Back\" ID=\"Back1\" IsSet=\"true\"/></List>");
      EXPECT_EQ(DeviceFixture::SetCurrent(*device_, current), LLD_OK);
      current = Replace(device_->Settings().GetCurrentText(), "//Item[@ID='Back1']//Streams/List",
                        "<List><Item Name=\"Stream\" ID=\"Color2\" IsSet=\"true\"/></List>");
      EXPECT_EQ(DeviceFixture::SetCurrent(*device_, current), LLD_OK);
    }
    const WindowDescription& window = device_->Settings().GetWindowDescription();
    EXPECT_EQ(window.scan_parameter.ScanMethod, duplex ? 4 : 1);
    EXPECT_EQ(WindowField(window, kBytesPerLineOffset), kColourLine);
    return *device_;
  }

  // Rows of the page that differ from the sheet's face through the side's
  // tone tables.
  std::size_t Differences(const std::vector<std::uint8_t>& page, std::uint32_t sheet, Side side) {
    std::uint8_t* tables[3] = {};
    device_->Settings().GetGammaTable(&tables[0], &tables[1], &tables[2], nullptr, side == Side::kFront);
    const emulator::SyntheticSheet face(sheet, side);
    std::vector<std::uint8_t> row(kColourLine);
    std::size_t differences = 0;
    for (std::uint32_t y = 0; y < emulator::kLetterHeight; ++y) {
      face.row(y, row);
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = tables[i % 3][row[i]];
      const std::size_t at = std::size_t{y} * kColourLine;
      differences += at + kColourLine > page.size() || std::memcmp(page.data() + at, row.data(), kColourLine) != 0;
    }
    return differences;
  }

  static std::vector<std::uint8_t> Joined(const std::vector<Chunk>& chunks, std::size_t from, std::size_t to) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = from; i < to; ++i) bytes.insert(bytes.end(), chunks[i].data.begin(), chunks[i].data.end());
    return bytes;
  }

  // The index of the first chunk with this boundary.
  static std::size_t IndexOf(const std::vector<Chunk>& chunks, std::uint32_t boundary) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (chunks[i].boundary == boundary) return i;
    }
    return chunks.size();
  }

  static void ExpectBoundaries(const std::vector<Chunk>& chunks, std::vector<std::uint32_t> ends) {
    std::vector<std::uint32_t> got;
    for (const Chunk& chunk : chunks) {
      EXPECT_EQ(chunk.result, LLD_OK) << chunk.meta;
      if (chunk.boundary != LLD_BOUNDARY_IMAGE) got.push_back(chunk.boundary);
    }
    EXPECT_EQ(got, ends);
  }

  // The scanner is free: another device object locks it at once, and the
  // next page of the feeder scans whole through this one.
  void ExpectNextPageWhole(std::uint32_t sheet) {
    EXPECT_EQ(device_->GetStatusValue(), kStatusLocked);
    EXPECT_FALSE(g_TavriumOEMScanner.IsPageInProgress());
    ASSERT_EQ(DeviceFixture::Control(*device_, LLD_CC_UNLOCK_SCANNER), LLD_OK);
    {
      ScanDevice other;
      ASSERT_EQ(other.OpenScanner(), LLD_OK);
      EXPECT_EQ(DeviceFixture::Lock(other, {0}), LLD_OK);
      other.CloseScanner();
    }
    ASSERT_EQ(DeviceFixture::Lock(*device_, {0}), LLD_OK);
    const std::vector<Chunk> chunks = ScanFixture::ReadJob(*device_, kCapacity);
    ExpectBoundaries(chunks, {LLD_BOUNDARY_JOB});
    EXPECT_EQ(Differences(Joined(chunks, 0, chunks.size()), sheet, Side::kFront), 0u);
  }

  std::unique_ptr<ScanDevice> device_;
  platform::Event deviceOn_;
};

TEST_F(ScanRoad, SimplexPagesEqualTheirSheets) {
  ScanDevice& device = OpenColour(false);
  for (std::uint32_t sheet : {1u, 2u}) {
    SCOPED_TRACE(sheet);
    const std::vector<Chunk> chunks = ScanFixture::ReadJob(device, kCapacity);
    ExpectBoundaries(chunks, {LLD_BOUNDARY_JOB});
    const std::vector<std::uint8_t> page = Joined(chunks, 0, chunks.size());
    EXPECT_EQ(page.size(), std::size_t{kColourLine} * emulator::kLetterHeight);
    EXPECT_EQ(Differences(page, sheet, Side::kFront), 0u);
    EXPECT_EQ(device.GetStatusValue(), kStatusLocked);
  }
  // The feeder is empty now.
  const Chunk empty = ScanFixture::ReadOnce(device, kCapacity);
  EXPECT_EQ(empty.result, LLD_ERR_NO_PAPER);
  EXPECT_EQ(empty.boundary, LLD_BOUNDARY_JOB);
  EXPECT_EQ(DeviceFixture::Control(device, LLD_CC_UNLOCK_SCANNER), LLD_OK);
}

TEST_F(ScanRoad, DuplexPagesEqualBothFaces) {
  ScanDevice& device = OpenColour(true);
  for (std::uint32_t sheet : {1u, 2u}) {
    SCOPED_TRACE(sheet);
    const std::vector<Chunk> chunks = ScanFixture::ReadJob(device, kCapacity);
    ExpectBoundaries(chunks, {LLD_BOUNDARY_SIDE, LLD_BOUNDARY_JOB});
    const std::size_t split = IndexOf(chunks, LLD_BOUNDARY_SIDE) + 1;
    ASSERT_LE(split, chunks.size());
    EXPECT_EQ(Differences(Joined(chunks, 0, split), sheet, Side::kFront), 0u);
    EXPECT_EQ(Differences(Joined(chunks, split, chunks.size()), sheet, Side::kRear), 0u);
  }
}

TEST_F(ScanRoad, JamMidPageEndsTheJobAndTheNextSheetScans) {
  ScanDevice& device = OpenColour(false);
  Control("fault 1 jam 1000");
  const std::vector<Chunk> chunks = ScanFixture::ReadJob(device, kCapacity);
  ASSERT_FALSE(chunks.empty());
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].boundary, LLD_BOUNDARY_IMAGE);
  EXPECT_EQ(chunks.back().result, LLD_ERR_PAPER_JAM);
  EXPECT_EQ(chunks.back().boundary, LLD_BOUNDARY_JOB);
  EXPECT_EQ(chunks.back().bytes, 0u);
  // The jammed sheet is taken out through the cover.
  Control("cover 1 open");
  Control("cover 1 closed");
  ExpectNextPageWhole(2);
}

TEST_F(ScanRoad, CancelBetweenChunksFreesTheScanner) {
  ScanDevice& device = OpenColour(false);
  const Chunk first = ScanFixture::ReadOnce(device, kCapacity);
  ASSERT_EQ(first.result, LLD_OK);
  ASSERT_EQ(first.boundary, LLD_BOUNDARY_IMAGE);
  EXPECT_EQ(DeviceFixture::Control(device, LLD_CC_CANCEL_OPERATION), LLD_OK);
  ExpectNextPageWhole(2);
}

}  // namespace
}  // namespace lld::testing

// The OEM library is unloaded and loaded again while the engine's threads
// come and go; the leak checker's walk over dynamic TLS then reads entries
// of the unloaded copy. Heap roots are still scanned.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
