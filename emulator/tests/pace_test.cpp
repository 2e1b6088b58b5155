// A paced device: image blocks wait for the sheet to pass the sensor at the
// set pages a minute, announced as not ready meanwhile; the bytes are those
// of a device at memory speed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/core/byte_order.h"
#include "emulator/tests/emulator_fixture.h"
#include "emulator/tests/scan_test_support.h"
#include "platform/usb_bridge/nvusb_abi.h"

namespace emulator::testing {
namespace {

class Pace : public EmulatorTest {
 protected:
  // Two devices whose first sheets are alike.
  void add_devices(Bus& bus) override {
    bus.add_device(DeviceConfig{});
    DeviceConfig second;
    second.serial = "D9XPACED2";
    bus.add_device(second);
  }

  // One sheet read to its end as a duplex host does: its blocks, both sides.
  std::vector<Bytes> read_sheet(std::int32_t handle) {
    Exchanger io = exchanger(handle);
    control("paper " + std::to_string(handle) + " 1");
    EXPECT_TRUE(io.do_io(set_window_cdb(), scan_window(300, 0x10), 0).ok);
    EXPECT_TRUE(io.do_io(scan_cdb(), {}, 0).ok);
    std::vector<Bytes> sheet;
    for (int i = 0; i < 1000; ++i) {
      Exchange e = io.do_image(image_read_cdb(), kBlockBytes);
      EXPECT_TRUE(e.ok || e.info_status == NVUSB_INFO_END_OF_PAGE);
      if (e.info_status != NVUSB_INFO_READY || e.data.empty()) break;
      sheet.push_back(std::move(e.data));
    }
    EXPECT_TRUE(io.do_io(release_cdb(), {}, 0).ok);
    return sheet;
  }
};

TEST_F(Pace, ABlockIsNotReadyBeforeItsLinesHavePassed) {
  control("pace 1 1");  // a minute a sheet: the first block is seconds away
  Exchanger io = exchanger();
  control("paper 1 1");
  ASSERT_TRUE(io.do_io(set_window_cdb(), scan_window(300, 0x10), 0).ok);
  ASSERT_TRUE(io.do_io(scan_cdb(), {}, 0).ok);
  const Bytes cdb = image_read_cdb();
  ASSERT_EQ(api().SetData(1, NVUSB_CMD_TRANSFER, cdb.data(), static_cast<std::uint32_t>(cdb.size())), 1);
  std::uint8_t info[NVUSB_INFO_SIZE] = {};
  ASSERT_EQ(api().GetData(1, NVUSB_CMD_IMAGE_INFO, info, NVUSB_INFO_SIZE), 1);
  EXPECT_EQ(get_le32(info, NVUSB_INFO_OFFSET_STATUS), static_cast<std::uint32_t>(NVUSB_INFO_NOT_READY));
  EXPECT_EQ(get_le32(info, NVUSB_INFO_OFFSET_ADDR), 0u);
}

// The sheet moves from its pick on, whether or not the host reads yet: the
// lines that passed before the first read are ready at once.
TEST_F(Pace, ASheetsTimeRunsFromItsPick) {
  control("pace 1 30");  // 2 s a sheet: the first block passes in about 155 ms
  Exchanger io = exchanger();
  control("paper 1 1");
  ASSERT_TRUE(io.do_io(set_window_cdb(), scan_window(300, 0x10), 0).ok);
  ASSERT_TRUE(io.do_io(scan_cdb(), {}, 0).ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the host busy elsewhere
  const Bytes cdb = image_read_cdb();
  ASSERT_EQ(api().SetData(1, NVUSB_CMD_TRANSFER, cdb.data(), static_cast<std::uint32_t>(cdb.size())), 1);
  std::uint8_t info[NVUSB_INFO_SIZE] = {};
  ASSERT_EQ(api().GetData(1, NVUSB_CMD_IMAGE_INFO, info, NVUSB_INFO_SIZE), 1);
  EXPECT_EQ(get_le32(info, NVUSB_INFO_OFFSET_STATUS), static_cast<std::uint32_t>(NVUSB_INFO_READY));
}

TEST_F(Pace, APacedSheetTakesItsTimeAndKeepsItsBytes) {
  ASSERT_EQ(api().ConnectToDevice(2), 1);
  const std::vector<Bytes> fast = read_sheet(1);
  ASSERT_FALSE(fast.empty());
  control("pace 2 30");  // 2 s a sheet, well beyond a read at memory speed
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Bytes> paced = read_sheet(2);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(2)) << "the last block waits for the sheet's end";
  EXPECT_TRUE(paced == fast) << "a paced sheet has the same bytes";
  // Back to memory speed: the next sheets come alike from both again.
  control("pace 2 0");
  EXPECT_TRUE(read_sheet(2) == read_sheet(1));
}

// A host holding the sheet in the path still (a test keeping a scan
// running) and letting it go: the new pace holds from the next block on.
TEST_F(Pace, APaceSetMidSheetHoldsForItsLinesStillToCome) {
  Exchanger io = exchanger();
  control("paper 1 1");
  ASSERT_TRUE(io.do_io(set_window_cdb(), scan_window(300, 0x10), 0).ok);
  ASSERT_TRUE(io.do_io(scan_cdb(), {}, 0).ok);
  ASSERT_TRUE(io.do_image(image_read_cdb(), kBlockBytes).ok) << "memory speed: the first block is there";
  control("pace 1 1");
  // A duplex sheet's rear lines passed with its front ones: the rear block is there.
  ASSERT_TRUE(io.do_image(image_read_cdb(), kBlockBytes).ok);
  const Bytes cdb = image_read_cdb();
  ASSERT_EQ(api().SetData(1, NVUSB_CMD_TRANSFER, cdb.data(), static_cast<std::uint32_t>(cdb.size())), 1);
  std::uint8_t info[NVUSB_INFO_SIZE] = {};
  ASSERT_EQ(api().GetData(1, NVUSB_CMD_IMAGE_INFO, info, NVUSB_INFO_SIZE), 1);
  EXPECT_EQ(get_le32(info, NVUSB_INFO_OFFSET_STATUS), static_cast<std::uint32_t>(NVUSB_INFO_NOT_READY));
  control("pace 1 0");
  for (int i = 0; i < 1000; ++i) {
    Exchange e = io.do_image(image_read_cdb(), kBlockBytes);
    ASSERT_TRUE(e.ok || e.info_status == NVUSB_INFO_END_OF_PAGE);
    if (e.info_status != NVUSB_INFO_READY || e.data.empty()) break;
  }
  EXPECT_TRUE(io.do_io(release_cdb(), {}, 0).ok);
}

}  // namespace
}  // namespace emulator::testing
