// The device's 10-byte commands, one table: command block, data-out, the
// data-in asked for, and the status, data and sense the device answers with.
#include <gtest/gtest.h>

#include "emulator/core/byte_order.h"
#include "emulator/core/inquiry_profile.h"
#include "emulator/core/nvm_record.h"
#include "emulator/tests/emulator_fixture.h"

namespace emulator::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns the default record into a byte vector, so the ReadNvm row can compare it with the data-in.
// The row holds only while the emulated device starts from the same defaults under kDefaultSerial.
Bytes nvm_bytes() {
  const NvmRecord record = default_nvm(kDefaultSerial);
  return Bytes(record.begin(), record.end());
}

// One row of the table. sense_key decides which of the other expectations count: at 0 only
// expect_data is compared, otherwise only sense_key and asc are, so rows that should succeed leave
// the last two out.
struct CommandCase {
  const char* name;
  // Run in order through control() before the command. Each line names the device itself, as the 1
  // in "cover 1 open".
  std::vector<const char*> setup;  // control commands first
  Bytes cdb;
  Bytes data_out;
  // The byte count asked of the exchange, set apart from the length inside the command block. The
  // two may differ on purpose: ReadLampOneByteAskedAsTwo has 1 in the block and asks for 2.
  std::uint32_t receive = 0;
  // Bytes past the prefix go unchecked: ReadButtonsLongPress compares 2 of its 16, and an empty
  // vector compares none.
  Bytes expect_data;            // prefix of the data-in (when GOOD)
  std::uint8_t sense_key = 0;   // 0: GOOD expected
  // Sense bytes 12 and 13 read as one big-endian number, so 0x2C02 stands for code 0x2C with
  // qualifier 0x02.
  std::uint16_t asc = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. Without it a failure would dump the row as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// Pads a block with zeros to ten bytes, so a row spells out only its leading bytes: cdb({0x16}) is
// 0x16 and nine zeros. A list longer than ten would be cut without notice.
Bytes cdb(std::initializer_list<std::uint8_t> bytes) {
  Bytes b(bytes);
  b.resize(10, 0);
  return b;
}

// Changes one byte of a good colour window. Descriptor offsets start after the 8-byte header, so
// descriptor byte 57 is w[65]. The index is not checked and must lie inside the window.
Bytes window_with(std::size_t descriptor_byte, std::uint8_t value) {
  Bytes w = colour_window();
  w[8 + descriptor_byte] = value;
  return w;
}

// Byte 8 announces 79 bytes of data-out. The window sent with this block has to match that length,
// or the command is refused.
const Bytes kSetWindow = cdb({0x24, 0, 0, 0, 0, 0, 0, 0, 79});
// The two iterators come from separate calls, so dune9x_inquiry() must return the same object each
// time.
const Bytes kInquiry165(dune9x_inquiry().begin(), dune9x_inquiry().end());

// Builds the rows. The faulty windows start from a good one and differ in one respect, so a
// refusal can be traced to that change.
std::vector<CommandCase> cases() {
  Bytes inquiry_lun1 = kInquiry165;
  // INQUIRY for another logical unit still succeeds; only byte 0 differs. 0x7F is the SCSI answer
  // for a unit that does not exist, and the row selects unit 1 with 0x20, the top three bits of
  // block byte 1.
  inquiry_lun1[0] = 0x7F;
  Bytes wrong_resolution = colour_window();
  put_be16(wrong_resolution, 8 + 2, 1200);
  Bytes off_sensor = colour_window();
  put_be32(off_sensor, 8 + 6, 1200);  // moved right by an inch: past the sensor's end
  Bytes short_window = colour_window();
  // 70 bytes against the 79 announced in kSetWindow, which the device answers with 5/0x1A00.
  // SendDataLongerThanBlockSays covers the opposite mismatch, 3 bytes against 2.
  short_window.resize(70);
  return {
      {"TestUnitReady", {}, cdb({0x00}), {}, 0, {}},
      {"TestUnitReadyCoverOpen", {"cover 1 open"}, cdb({0x00}), {}, 0, {}, 2, 0x8002},
      {"RequestSenseNothingPending", {}, cdb({0x03, 0, 0, 0, 22}), {}, 22, Bytes(22, 0)},
      {"MediaCheckEmptyFeeder", {}, cdb({0x08, 0, 0, 0, 1}), {}, 2, {0x00, 0x00}},
      {"MediaCheckPaperLoaded", {"paper 1 3"}, cdb({0x08, 0, 0, 0, 1}), {}, 2, {0x01, 0x00}},
      {"MediaCheckUnknownCode", {}, cdb({0x08, 0, 0, 5, 1}), {}, 2, {}, 5, 0x2600},
      {"MediaCheckCoverOpen", {"paper 1 1", "cover 1 open"}, cdb({0x08, 0, 0, 0, 1}), {}, 2, {}, 2, 0x8002},
      {"InquiryFull", {}, cdb({0x12, 0, 0, 0, 165}), {}, 165, kInquiry165},
      {"InquiryShort", {}, cdb({0x12, 0, 0, 0, 36}), {}, 36, Bytes(kInquiry165.begin(), kInquiry165.begin() + 36)},
      {"InquiryOtherLun", {}, cdb({0x12, 0x20, 0, 0, 165}), {}, 165, inquiry_lun1},
      {"ReserveUnit", {}, cdb({0x16}), {}, 0, {}},
      {"ReleaseUnit", {}, cdb({0x17}), {}, 0, {}},
      {"SetWindowColour300", {}, kSetWindow, colour_window(300), 0, {}},
      {"SetWindowColour300Duplex", {}, kSetWindow, window_with(57, 0x10), 0, {}},
      {"SetWindowColour600", {}, kSetWindow, colour_window(600, 8400), 0, {}},
      {"SetWindowResolutionTooHigh", {}, kSetWindow, wrong_resolution, 0, {}, 5, 0x2C02},
      {"SetWindowPastSensor", {}, kSetWindow, off_sensor, 0, {}, 5, 0x2C02},
      {"SetWindowJpeg", {}, kSetWindow, window_with(32, 4), 0, {}, 5, 0x2C02},
      {"SetWindowGray16", {}, kSetWindow, window_with(26, 16), 0, {}, 5, 0x2C02},
      {"SetWindowDataShorterThanBlock", {}, kSetWindow, short_window, 0, {}, 5, 0x1A00},
      {"ReadNvm", {}, read10_cdb(0x69, 0x0A0D, 128), {}, 128,
       nvm_bytes()},
      {"ReadQeRecordNotOnThisModel", {}, read10_cdb(0x69, 0xF0, 160), {}, 160, {}, 5, 0x2600},
      {"ReadLamp", {}, read10_cdb(0xA0, 0x0A0D, 2), {}, 2, {1, 0}},
      {"ReadLampOneByteAskedAsTwo", {}, read10_cdb(0xA0, 0x0A0D, 1), {}, 2, {1, 0}},
      {"ReadButtonsNoPress", {}, read10_cdb(0xA1, 0x0A0D, 16), {}, 16, {0, 0, 0, 0, 0, 0, 1, 0}},
      {"ReadButtonsPressed", {"button 1 0"}, read10_cdb(0xA1, 0x0A0D, 16), {}, 16, {0x80, 0, 0, 0, 0, 0, 1}},
      {"ReadButtonsLongPress", {"button 1 0 long"}, read10_cdb(0xA1, 0x0A0D, 16), {}, 16, {0xC0, 0}},
      {"ReadCalibrationState", {}, read10_cdb(0x6D, 0x0A0D, 4), {}, 4, {0, 0, 0, 0}},
      {"ReadCalibrationFormat", {}, read10_cdb(0x70, 0x0A0D, 32), {}, 32, {0x0A, 0x20, 1}},
      {"ReadFlashInfo", {}, read10_cdb(0x6A, 0x0A0D, 40), {}, 40, {0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x00}},
      {"ReadTagNeverSent", {}, read10_cdb(0xD2, 0x0019, 4), {}, 4, {0, 0, 0, 0}},
      {"ReadNumberedEntryOutOfRange", {}, read10_cdb(0xB3, 1, 32), {}, 32, {}, 5, 0x2600},
      {"ReadUnknownType", {}, read10_cdb(0x55, 0x0A0D, 4), {}, 4, {}, 5, 0x2600},
      {"SendNvmUnknownArea", {}, send10_cdb(0x85, 5, 128), Bytes(128, 0), 0, {}, 5, 0x2600},
      {"SendNvmShort", {}, send10_cdb(0x85, 0, 64), Bytes(64, 0), 0, {}, 5, 0x2600},
      {"SendColourMatrix", {}, send10_cdb(0x83, 0, 18), Bytes(18, 0), 0, {}},
      // What a scan job's set-up sends and reads besides the window.
      {"SendFrontLengthTuning", {}, send10_cdb(0x95, 1, 4), Bytes{0, 10, 0, 0}, 0, {}},
      {"SendRearLengthTuning", {}, send10_cdb(0x96, 0, 2), Bytes{0, 10}, 0, {}},
      {"SendStripColour", {}, send10_cdb(0x97, 1, 1), Bytes{0}, 0, {}},
      {"SendConvolutionFilter", {}, send10_cdb(0xC3, 0, 12), Bytes(12, 0x11), 0, {}},
      {"SendUltrasonicArea", {}, send10_cdb(0x8C, 0, 4), Bytes{0, 0, 0, 0}, 0, {}},
      {"SendQuantizationTables", {}, send10_cdb(0x8B, 0x0D0A, 128), Bytes(128, 1), 0, {}},
      {"SendShadingGains", {}, send10_cdb(0x82, 2, 8), Bytes(8, 0x40), 0, {}},
      {"ReadEopListEmpty", {}, read10_cdb(0x42, 0x0A0D, 4), {}, 4, {0, 0, 0, 0}},
      {"ReadSkewAngle", {}, read10_cdb(0xAD, 4, 2), {}, 2, {0, 0}},
      {"ReadBackgroundLines", {}, read10_cdb(0x9B, 0x0A0D, 6), {}, 6, Bytes(6, 200)},
      {"ReadShadingData", {}, read10_cdb(0x62, 0x0A0D, 3), {}, 3, Bytes(3, 250)},
      {"SendLampOff", {}, send10_cdb(0xA0, 0, 1), Bytes{0}, 0, {}},
      {"SendLampBadValue", {}, send10_cdb(0xA0, 0, 1), Bytes{7}, 0, {}, 5, 0x2600},
      {"SendLedOutOfRange", {}, send10_cdb(0xA4, 0, 8), Bytes(8, 0), 0, {}, 5, 0x2600},
      {"SendUnknownType", {}, send10_cdb(0x5F, 0, 4), Bytes(4, 0), 0, {}, 5, 0x2600},
      {"SendDataLongerThanBlockSays", {}, send10_cdb(0xA2, 0, 2), Bytes(3, 0), 0, {}, 5, 0x1A00},
      {"ObjectPosition", {}, cdb({0x31, 0}), {}, 0, {}},
      {"ObjectPositionBadCode", {}, cdb({0x31, 9}), {}, 0, {}, 5, 0x2600},
      {"RequestSenseLongForm", {}, cdb({0x03, 0, 0, 0, 32}), {}, 32, Bytes(32, 0)},
      {"ScanWithoutWindow", {}, cdb({0x1B, 0, 0, 0, 0, 0x80}), {}, 0, {}, 5, 0x2C02},
      {"VendorOpcode", {}, cdb({0xC5}), {}, 0, {}, 5, 0x2000},
  };
}

// EmulatorTest is already the GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CommandTable : public EmulatorTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, StatusDataAndSense) {
  const CommandCase& c = GetParam();
  for (const char* line : c.setup) control(line);
  // On a failed command do_io also fetches the sense, which is why the result can be checked below
  // without another exchange.
  const Exchange result = exchanger().do_io(c.cdb, c.data_out, c.receive);
  if (c.sense_key == 0) {
    EXPECT_FALSE(result.transport_failed);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status_word, 0u);
    // Must stop the test on failure: the next line forms an iterator at this offset, which would
    // run past the end of shorter data.
    ASSERT_GE(result.data.size(), c.expect_data.size());
    EXPECT_EQ(Bytes(result.data.begin(), result.data.begin() + c.expect_data.size()), c.expect_data);
  } else {
    // A failed command has no data phase: a data-in read of it fails, and the
    // status word and sense say why.
    EXPECT_FALSE(result.ok);
    // 2 is the SCSI status CHECK CONDITION.
    EXPECT_EQ(result.status_word, 2u);
    // Stops the test before bytes 0, 2, 12 and 13 are indexed in a sense that came back short.
    ASSERT_EQ(result.sense.size(), 22u);
    EXPECT_EQ(result.sense[0], 0x70);
    // The key is the low half of byte 2; the upper bits are flags and are masked off.
    EXPECT_EQ(result.sense[2] & 0x0F, c.sense_key);
    EXPECT_EQ(get_be16(result.sense, 12), c.asc);
  }
  // Checked on both branches: a refused command, too, must finish its exchange and must not count
  // as a protocol error.
  EXPECT_EQ(state("phase"), "idle");
  EXPECT_EQ(state("protocol_errors"), "0");
}

// The row names become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Commands, CommandTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers what a single row cannot show: state that one command leaves for the next.
class DeviceState : public EmulatorTest {};

TEST_F(DeviceState, SendThenReadBack) {
  Exchanger io = exchanger();
  ASSERT_TRUE(io.do_io(send10_cdb(0xD2, 0x0042, 3), Bytes{1, 2, 3}, 0).ok);
  // Asking for 5 bytes when 3 were stored fills the rest with zeros.
  EXPECT_EQ(io.do_io(read10_cdb(0xD2, 0x0042, 5), {}, 5).data, (Bytes{1, 2, 3, 0, 0}));
  ASSERT_TRUE(io.do_io(send10_cdb(0xA4, 0, 8), Bytes{3, 0, 0, 0, 0, 0, 0, 0}, 0).ok);
  // The 3 sent as byte 0 of type 0xA4 comes back as byte 6 of the button read, where
  // ReadButtonsNoPress finds 1 by default.
  EXPECT_EQ(io.do_io(read10_cdb(0xA1, 0x0A0D, 16), {}, 16).data[6], 3);
  ASSERT_TRUE(io.do_io(send10_cdb(0xA0, 0, 1), Bytes{0}, 0).ok);
  EXPECT_EQ(io.do_io(read10_cdb(0xA0, 0x0A0D, 2), {}, 2).data[0], 0);
  ASSERT_TRUE(io.do_io(send10_cdb(0xA0, 0, 1), Bytes{5}, 0).ok);  // dim reads as on
  EXPECT_EQ(io.do_io(read10_cdb(0xA0, 0x0A0D, 2), {}, 2).data[0], 1);
}

// Each time is sent under its own data type as a big-endian pair, {0, 240} being 240, and must
// then show up in the NVM record as well.
TEST_F(DeviceState, PowerTimesAreMirroredIntoNvm) {
  Exchanger io = exchanger();
  ASSERT_TRUE(io.do_io(send10_cdb(0xA2, 0, 2), Bytes{0, 30}, 0).ok);
  ASSERT_TRUE(io.do_io(send10_cdb(0xA9, 0, 2), Bytes{0, 240}, 0).ok);
  const Exchange nvm = io.do_io(read10_cdb(0x69, 0x0A0D, 128), {}, 128);
  EXPECT_EQ(get_be16(nvm.data, nvm_offset::kPowerSavingTime), 30);
  EXPECT_EQ(get_be16(nvm.data, nvm_offset::kPowerOffTime), 240);
  EXPECT_EQ(state("power_off"), "240");
}

TEST_F(DeviceState, ButtonPressIsTakenByTheRead) {
  control("button 1 0");
  // Asking for the state does not take the press, so the first read below still sees it.
  EXPECT_EQ(state("button_latched"), "1");
  EXPECT_EQ(exchanger().do_io(read10_cdb(0xA1, 0x0A0D, 16), {}, 16).data[0], 0x80);
  EXPECT_EQ(exchanger().do_io(read10_cdb(0xA1, 0x0A0D, 16), {}, 16).data[0], 0x00);
}

TEST_F(DeviceState, SenseStaysUntilTheNextCommand) {
  Exchanger io = exchanger();
  // A raw exchange without the automatic REQUEST SENSE.
  const Bytes bad = read10_cdb(0x55, 0x0A0D, 4);
  // The refused command is sent by hand because do_io would collect the sense itself and leave
  // nothing pending to test.
  ASSERT_EQ(api().SetData(1, 0, bad.data(), 10), 1);
  std::uint8_t word[4];
  ASSERT_EQ(api().GetData(1, 1, word, 4), 1);
  EXPECT_EQ(word[0], 2);
  EXPECT_EQ(state("sense_pending"), "1");
  // Another command drops it, so REQUEST SENSE then reports nothing.
  ASSERT_TRUE(io.do_io(cdb({0x00}), {}, 0).ok);
  // All zeros, as with nothing pending; had the sense survived, this would report the refusal of
  // type 0x55.
  EXPECT_EQ(io.do_io(cdb({0x03, 0, 0, 0, 22}), {}, 22).data, Bytes(22, 0));
}

TEST_F(DeviceState, ReserveReleaseAndWindowGeometry) {
  Exchanger io = exchanger();
  ASSERT_TRUE(io.do_io(cdb({0x16}), {}, 0).ok);
  EXPECT_EQ(state("reserved"), "1");
  ASSERT_TRUE(io.do_io(kSetWindow, window_with(57, 0x10), 0).ok);
  EXPECT_EQ(state("window_duplex"), "1");
  EXPECT_EQ(state("window_resolution"), "300x300");
  // 4200 lines at 300 per inch make 14 inches.
  EXPECT_EQ(state("window_lines"), "4200");
  // An invalid window keeps the one the device has.
  Bytes bad = colour_window();
  // Descriptor byte 25 is w[33]; the 9 alone makes this window invalid.
  bad[8 + 25] = 9;
  EXPECT_FALSE(io.do_io(kSetWindow, bad, 0).ok);
  EXPECT_EQ(state("window_resolution"), "300x300");
  ASSERT_TRUE(io.do_io(cdb({0x17}), {}, 0).ok);
  EXPECT_EQ(state("reserved"), "0");
}

}  // namespace
}  // namespace emulator::testing
