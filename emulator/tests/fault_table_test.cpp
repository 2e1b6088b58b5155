// Faults of the emulated scanner injected through its control commands, as
// another process would: for each, what the host sees (sense, information
// record, transfer) and the state the device is left in.
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "emulator/tests/emulator_fixture.h"
#include "emulator/tests/scan_test_support.h"

namespace emulator::testing {
namespace {

// Runs a table of injected faults against a scan and checks both the host's result and the device
// state that remains. The stage of a row picks the exchange that should meet the fault: the scan
// command, the first image read after a good scan, or a command given in the row. One shared test
// body arms the fault, runs that exchange and compares sense and state. The separate tests after
// it cover sequences that need several exchanges, such as jam recovery, counters and unplugging.
enum class Stage { kScan, kRead, kCommand };

// Rows in cases() fill these fields by position and leave the trailing ones at their defaults, so
// a new field belongs at the end, or every row that reaches past it must change.
struct FaultCase {
  const char* name;
  std::vector<std::string> setup;  // control commands after SET WINDOW
  Stage stage;
  int key = -1;  // expected sense; -1: none (GOOD)
  // Sense bytes 12 and 13 as one number: 0x8003 stands for 0x80 followed by 0x03.
  int asc = 0;
  std::vector<std::pair<std::string, std::string>> state;
  Bytes command = {};  // Stage::kCommand
  Bytes data_out = {};
  // Compared in the kRead stage only, since the other stages use do_io and look at no information
  // record.
  std::uint32_t info_status = 1;
  std::uint32_t block_size = kBlockBytes;  // Stage::kRead with GOOD
  bool refused = false;                    // the host refuses the announced block
  int sense_byte0 = 0x70;
};

// Pads with zeros up to ten bytes, so callers write just the leading bytes that matter.
Bytes cdb10(std::initializer_list<std::uint8_t> bytes) {
  Bytes b(bytes);
  b.resize(10, 0);
  return b;
}

// Sheet counts tell how far the paper got: a jam at the pick leaves both sheets in the tray, a jam
// in mid-page leaves one. ShortTransfer announces 100 lines and the host takes just those, while
// OversizeTransfer announces 270, which the host refuses, so the device stays in image-block with
// the block untaken.
std::vector<FaultCase> cases() {
  const Bytes tur = cdb10({0x00});
  // Byte 8 is the transfer length, 128, and must agree with the size of the data the NvmWriteFails
  // row sends along.
  const Bytes nvm_send = cdb10({0x2A, 0, 0x85, 0, 0, 0, 0, 0, 128});
  return {
      {"NoPaper", {"tray 1 clear"}, Stage::kScan, 2, 0x8003, {{"scanning", "0"}, {"sheets", "0"}}},
      {"CoverOpen", {"cover 1 open"}, Stage::kScan, 2, 0x8002, {{"cover_open", "1"}, {"sheets", "2"}}},
      {"JamAtPick", {"fault 1 pick-jam"}, Stage::kScan, 3, 0x8001, {{"jammed", "1"}, {"sheets", "2"}}},
      {"LampWarmingUp", {"lamp 1 on 60000"}, Stage::kScan, 2, 0x0000, {{"lamp", "2"}, {"scanning", "0"}}},
      {"ForcedBusy", {"sense 1 0x1B 2 0x9000"}, Stage::kScan, 2, 0x9000, {{"scanning", "0"}, {"sheets", "2"}}},
      {"JamMidPage", {"fault 1 jam 100"}, Stage::kRead, 3, 0x8001,
       {{"jammed", "1"}, {"scanning", "0"}, {"sheets", "1"}}},
      {"MultifeedStops", {"fault 1 multifeed 100 force"}, Stage::kRead, 3, 0x8005,
       {{"scanning", "1"}, {"front_lines", "0"}}},
      {"MultifeedUnseenWithoutDetection", {"fault 1 multifeed 100"}, Stage::kRead, -1, 0, {{"front_lines", "269"}}},
      {"SkewStops", {"fault 1 skew 100 force"}, Stage::kRead, 3, 0x801C, {{"front_lines", "0"}}},
      {"CoverOpenedMidPage", {"fault 1 cover 100"}, Stage::kRead, 2, 0x8002,
       {{"cover_open", "1"}, {"scanning", "0"}}},
      {"Abort", {"info 1 2"}, Stage::kRead, -1, 0, {{"phase", "idle"}}, {}, {}, 2, 0},
      {"DataNotReadyThreeTimes", {"info 1 0 - 3"}, Stage::kRead, -1, 0, {{"front_lines", "269"}}},
      {"ShortTransfer", {"info 1 1 - 1 100"}, Stage::kRead, -1, 0, {{"front_lines", "269"}}, {}, {}, 1,
       100 * kRawLineBytes},
      {"OversizeTransfer", {"info 1 1 - 1 270"}, Stage::kRead, -1, 0, {{"phase", "image-block"}}, {}, {}, 1,
       270 * kRawLineBytes, true},
      {"NvmWriteFails", {"fault 1 nvm-write"}, Stage::kCommand, 4, 0x4403, {{"sense_pending", "0"}}, nvm_send,
       Bytes(128, 0)},
      {"UnitAttention", {"fault 1 unit-attention"}, Stage::kCommand, 6, 0x2900, {}, tur},
      {"BadSense", {"fault 1 bad-sense 0x00"}, Stage::kCommand, 4, 0x4F00, {}, tur, {}, 1, 0, false, 0x71},
      {"ForcedSenseOnRead", {"sense 1 read.0x00 3 0x8011 0"}, Stage::kRead, 3, 0x8011, {{"scanning", "1"}}},
  };
}

class FaultTable : public EmulatorTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, SenseAndStateLeft) {
  const FaultCase& c = GetParam();
  Exchanger io = exchanger();
  // Two sheets are the starting point for each sheets value in the table.
  control("paper 1 2");
  ASSERT_TRUE(io.do_io(set_window_cdb(), scan_window(300, 0), 0).ok);
  // Arming comes after SET WINDOW, which has to succeed, so that the fault meets the exchange
  // under test.
  for (const std::string& command : c.setup) control(command);

  Exchange result;
  switch (c.stage) {
    case Stage::kScan:
      result = io.do_io(scan_cdb(), {}, 0);
      break;
    case Stage::kRead:
      // In this stage the scan must still start; the fault may show only once image data is read.
      ASSERT_TRUE(io.do_io(scan_cdb(), {}, 0).ok);
      result = io.do_image(image_read_cdb(), kBlockBytes);
      EXPECT_EQ(result.info_status, c.info_status);
      // A refused block is a failure on the host's side: the exchange ends with EOVERFLOW, yet
      // still reports the size that was announced.
      if (c.refused) {
        EXPECT_TRUE(result.transport_failed);
        EXPECT_EQ(result.error, EOVERFLOW);
        EXPECT_EQ(result.block_size, c.block_size);
      } else if (c.key < 0 && c.info_status == 1) {
        EXPECT_EQ(result.block_size, c.block_size);
        EXPECT_EQ(result.data.size(), c.block_size);
      }
      break;
    case Stage::kCommand:
      result = io.do_io(c.command, c.data_out, 0);
      break;
  }
  if (c.key < 0) {
    EXPECT_TRUE(result.sense.empty());
    // The Abort row has no sense but does not succeed either, as its record has status 2; a
    // refused block is likewise left out here.
    if (c.info_status == 1 && !c.refused) {
      EXPECT_TRUE(result.ok);
    }
  } else {
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status_word, 2u);
    // Stops the test before bytes 12 and 13 are read from a shorter reply.
    ASSERT_GE(result.sense.size(), 14u);
    EXPECT_EQ(result.sense[0], c.sense_byte0);
    // The sense key is the low four bits; the upper bits of this byte are flags.
    EXPECT_EQ(result.sense[2] & 0x0F, c.key);
    EXPECT_EQ(result.sense[12] << 8 | result.sense[13], c.asc);
  }
  for (const auto& [key, value] : c.state) EXPECT_EQ(state(key), value) << key;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// TEST_F can share the parameterized class as long as the body does not call GetParam(), which
// needs a parameter.
TEST_F(FaultTable, JamHoldsUntilTheCoverIsOpened) {
  Exchanger io = exchanger();
  control("paper 1 2");
  ASSERT_TRUE(io.do_io(set_window_cdb(), scan_window(300, 0), 0).ok);
  control("fault 1 pick-jam");
  EXPECT_FALSE(io.do_io(scan_cdb(), {}, 0).ok);
  // The failed scan has already delivered its sense, so a second report shows that the jam is a
  // lasting condition and not a single pending error.
  const Bytes media_check = cdb10({0x08, 0, 0, 0, 2});
  Exchange check = io.do_io(media_check, {}, 2);
  EXPECT_EQ(check.sense[12] << 8 | check.sense[13], 0x8001) << "the media check reports the jam too";
  control("cover 1 open");
  control("cover 1 closed");
  EXPECT_EQ(state("jammed"), "0");
  EXPECT_TRUE(io.do_io(scan_cdb(), {}, 0).ok);
}

// Three attempts: a good pick, a pick whose multifeed appears during the read, and a jam at the
// pick. The first two moved a sheet, so pad, duplex and roller reach 2, while multifeed and jam
// stand at 1 each.
TEST_F(FaultTable, CountersFollowPicksJamsAndMultifeeds) {
  Exchanger io = exchanger();
  control("paper 1 3");
  ASSERT_TRUE(io.do_io(set_window_cdb(), scan_window(300, 0x10), 0).ok);
  ASSERT_TRUE(io.do_io(scan_cdb(), {}, 0).ok);
  ASSERT_TRUE(io.do_io(release_cdb(), {}, 0).ok);
  control("fault 1 multifeed 10 force");
  ASSERT_TRUE(io.do_io(scan_cdb(), {}, 0).ok);
  EXPECT_FALSE(io.do_image(image_read_cdb(), kBlockBytes).ok);
  ASSERT_TRUE(io.do_io(release_cdb(), {}, 0).ok);
  control("fault 1 pick-jam");
  EXPECT_FALSE(io.do_io(scan_cdb(), {}, 0).ok);
  const Bytes nvm = io.do_io(read10_cdb(0x69, 0x0A0D, 128), {}, 128).data;
  // The counters are big-endian and some lie at odd offsets, so they are put together byte by
  // byte. The cast keeps a top byte of 0x80 or more from overflowing a signed int when shifted by
  // 24.
  auto be32_at = [&](std::size_t at) { return std::uint32_t(nvm[at]) << 24 | nvm[at + 1] << 16 | nvm[at + 2] << 8 | nvm[at + 3]; };
  EXPECT_EQ(be32_at(0), 2u) << "pad";
  EXPECT_EQ(be32_at(8), 2u) << "duplex";
  EXPECT_EQ(be32_at(73), 2u) << "roller";
  EXPECT_EQ(be32_at(77), 1u) << "multifeed";
  EXPECT_EQ(be32_at(81), 1u) << "jam";
  EXPECT_NE(nvm[35], 0) << "first scan month";
}

TEST_F(FaultTable, UnplugMidScanLosesTheSheetAndTheWindow) {
  Exchanger io = exchanger();
  control("paper 1 2");
  ASSERT_TRUE(io.do_io(set_window_cdb(), scan_window(300, 0x10), 0).ok);
  ASSERT_TRUE(io.do_io(scan_cdb(), {}, 0).ok);
  // A full first block proves that the scan was under way before the device is detached.
  ASSERT_EQ(io.do_image(image_read_cdb(), kBlockBytes).block_size, kBlockBytes);
  control("detach 1");
  EXPECT_TRUE(io.do_image(image_read_cdb(), kBlockBytes).transport_failed);
  control("attach 1");
  EXPECT_EQ(state("scanning"), "0");
  // The window is gone after reattaching, so a host has to send SET WINDOW again before it scans.
  EXPECT_EQ(state("window"), "0");
  EXPECT_EQ(state("sheets"), "1") << "the sheet in the path is not put back";
}

}  // namespace
}  // namespace emulator::testing
