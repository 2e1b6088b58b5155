// The bridge exchange shapes against the emulated device: command block with
// data, command then data, status word, information record and memory read,
// with the host's retries finding the same data after an injected failure.
#include <gtest/gtest.h>

#include <cerrno>

#include "emulator/core/byte_order.h"
#include "emulator/core/inquiry_profile.h"
#include "emulator/core/nvm_record.h"
#include "emulator/tests/emulator_fixture.h"

namespace emulator::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The expected NVM content, built from the default serial. Tests that read the record without
// writing it first compare the whole reply with this.
Bytes nvm_bytes() {
  const NvmRecord record = default_nvm(kDefaultSerial);
  return Bytes(record.begin(), record.end());
}

const Bytes kNvmRead = read10_cdb(0x69, 0x0A0D, 128);

// Both calls must give iterators into the same storage, and n must not exceed the length of the
// profile.
Bytes inquiry_prefix(std::size_t n) { return Bytes(dune9x_inquiry().begin(), dune9x_inquiry().begin() + n); }

// Each test gets a fresh bus from the fixture, so counters, injected faults and NVM changes do not
// carry over from one test to the next.
class ExchangeShapes : public EmulatorTest {};

TEST_F(ExchangeShapes, InquiryTwoStepsAsTheHostReadsIt) {
  Exchanger io = exchanger();
  const Exchange head = io.do_io(inquiry_cdb(5), {}, 5);
  ASSERT_TRUE(head.ok);
  EXPECT_EQ(head.data, inquiry_prefix(5));
  // Byte 4 of the INQUIRY header counts the bytes that follow the first five. Here it must be 160,
  // so the second request asks for 165, which still fits the one-byte length of the command.
  const Exchange whole = io.do_io(inquiry_cdb(static_cast<std::uint8_t>(head.data[4] + 5)), {}, head.data[4] + 5u);
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(whole.data, inquiry_prefix(165));
  // Correct data is not enough: the device must also have seen a clean sequence, with no command
  // dropped halfway and no calls mixed between exchanges.
  EXPECT_EQ(state("protocol_errors"), "0");
  EXPECT_EQ(state("abandoned_commands"), "0");
  EXPECT_EQ(state("interleaved_calls"), "0");
}

TEST_F(ExchangeShapes, SimpleExchangesOfTheProbe) {
  Exchanger io = exchanger();
  const Exchange inquiry = io.do_simple_io(inquiry_cdb(0xA5), 165);
  ASSERT_TRUE(inquiry.ok);
  EXPECT_EQ(inquiry.data, inquiry_prefix(165));
  const Exchange nvm = io.do_simple_io(kNvmRead, 128);
  ASSERT_TRUE(nvm.ok);
  // The serial starts at byte 46 of the record. Building the string from a bare pointer relies on
  // a NUL after it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(nvm.data.data()) + 46), kDefaultSerial);
  // Command block, then its data-out in a second transfer.
  const Exchange window = io.do_simple_io(Bytes{0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0}, 0, colour_window());
  ASSERT_TRUE(window.ok);
  EXPECT_EQ(window.status_word, 0u);
  EXPECT_EQ(state("window"), "1");
  EXPECT_EQ(state("window_bytes_per_line"), "7776");
}

TEST_F(ExchangeShapes, CommandBlockWithDataInOneTransfer) {
  Exchanger io = exchanger();
  NvmRecord record = default_nvm(kDefaultSerial);
  // A count that differs from the default record shows that the later read returns what was
  // written and not the initial content.
  put_be32(record, nvm_offset::kPadScanCount, 4321);
  ASSERT_TRUE(io.do_io(send10_cdb(0x85, 0, 128), record, 0).ok);
  const Exchange back = io.do_io(kNvmRead, {}, 128);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(get_be32(back.data, nvm_offset::kPadScanCount), 4321u);
}

// The image shape is not tied to image data: an NVM read also gets an information record, which
// announces 128 bytes, before the data is fetched.
TEST_F(ExchangeShapes, ImageExchangeOfPlainData) {
  const Exchange nvm = exchanger().do_image(kNvmRead, 128);
  ASSERT_TRUE(nvm.ok);
  EXPECT_EQ(nvm.info_status, 1u);
  EXPECT_EQ(nvm.block_size, 128u);
  EXPECT_EQ(nvm.data, nvm_bytes());
  uint32_t seconds = 0;
  ASSERT_EQ(api().DeviceTimeOutGet(1, &seconds), 1);
  EXPECT_EQ(seconds, 15u);  // set back after the exchange
}

TEST_F(ExchangeShapes, ImageReadWithoutScanIsASequenceError) {
  // The length is 269 lines of 7776 bytes, 2,091,744 in all, but no window or scan command came
  // before it.
  const Exchange image = exchanger().do_image(read10_cdb(0x00, 0x0A0D, 7776 * 269), 7776 * 269);
  EXPECT_FALSE(image.ok);
  EXPECT_EQ(image.info_status, 1u);  // status 1, address 0: no data
  EXPECT_EQ(image.block_size, 0u);
  // The information record itself reports no error, so the failure shows only in the status word.
  // Value 2 is CHECK CONDITION, and the sense holds key 5, ILLEGAL REQUEST, with 2C 00, command
  // sequence error.
  EXPECT_EQ(image.status_word, 2u);
  ASSERT_EQ(image.sense.size(), 22u);
  EXPECT_EQ(image.sense[2], 0x05);
  EXPECT_EQ(get_be16(image.sense, 12), 0x2C00);
  EXPECT_EQ(state("phase"), "idle");
}

// A failed transfer consumes nothing: the host's next try finds the same
// command, data, block and status.
struct RetryCase {
  const char* kind;
  bool image;
};

// gtest finds PrintTo by argument-dependent lookup and uses it to show the parameter in its
// messages instead of raw bytes.
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.kind << (c.image ? " image" : " io"); }

class RetryConsumesNothing : public EmulatorTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryConsumesNothing, SecondTrySucceedsWithTheSameData) {
  const RetryCase c = GetParam();
  // Two failures still leave a successful try; the test with three getdata failures below shows
  // where the retries end.
  control(std::string("fail ") + c.kind + " 1 1 2");  // the first two calls of that kind fail
  const Exchange result = c.image ? exchanger().do_image(kNvmRead, 128) : exchanger().do_io(kNvmRead, {}, 128);
  ASSERT_TRUE(result.ok) << c.kind;
  EXPECT_FALSE(result.transport_failed);
  EXPECT_EQ(result.data, nvm_bytes());
  EXPECT_EQ(state("phase"), "idle");
  EXPECT_EQ(state("abandoned_commands"), "0");
}

// setdata and status occur in both shapes, so the suffix is needed to keep the generated test
// names unique.
INSTANTIATE_TEST_SUITE_P(Kinds, RetryConsumesNothing,
                         ::testing::Values(RetryCase{"setdata", false}, RetryCase{"getdata", false},
                                           RetryCase{"status", false}, RetryCase{"setdata", true},
                                           RetryCase{"info", true}, RetryCase{"memread", true},
                                           RetryCase{"status", true}),
                         [](const auto& info) { return std::string(info.param.kind) + (info.param.image ? "_image" : "_io"); });

// The data never arrives, so the exchange fails as a transport error even though the status word
// reads as good. The follow-up read shows that nothing of the failed command is left in the way.
TEST_F(ExchangeShapes, ThreeFailuresFailTheExchangeAndTheDeviceRecovers) {
  control("fail getdata 1 1 3");
  const Exchange failed = exchanger().do_io(kNvmRead, {}, 128);
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.transport_failed);
  EXPECT_EQ(failed.error, EIO);
  EXPECT_EQ(failed.status_word, 0u);  // the status word still came: 2023 on the host
  EXPECT_TRUE(exchanger().do_io(kNvmRead, {}, 128).ok);
}

// fault holds the arguments that follow the device number in the info command. status_read tells
// whether the exchange goes on to the status word, which in these cases decides whether it
// succeeds.
struct InfoCase {
  const char* fault;
  std::uint32_t status;
  std::uint32_t block_size;
  bool status_read;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << "info " << c.fault; }

class ForcedInformation : public EmulatorTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(ForcedInformation, HostSeesTheForcedRecord) {
  const InfoCase c = GetParam();
  control(std::string("info 1 ") + c.fault);
  const Exchange result = exchanger().do_image(kNvmRead, 128);
  // This is the last record the host saw: for "0 0 3" the three not-ready answers are polled past
  // and status 1 remains.
  EXPECT_EQ(result.info_status, c.status);
  EXPECT_EQ(result.block_size, c.block_size);
  // A zero block size alone is not a failure. "1 0" succeeds with no data because the status word
  // that follows is good.
  EXPECT_EQ(result.ok, c.status_read);
  // The device is ready for the next command either way.
  EXPECT_EQ(state("phase"), "idle");
  EXPECT_TRUE(exchanger().do_io(kNvmRead, {}, 128).ok);
}

// Tests are named by index because the fault strings contain spaces, which gtest does not accept
// in names.
INSTANTIATE_TEST_SUITE_P(Records, ForcedInformation,
                         ::testing::Values(InfoCase{"0 0 3", 1, 128, true},   // not ready three times, then the block
                                           InfoCase{"1 0", 1, 0, true},       // status 1 + address 0: count 0
                                           InfoCase{"1 0x4000", 1, 128, true},
                                           InfoCase{"3", 3, 0, false},        // end of page: no status read
                                           InfoCase{"2", 2, 0, false},        // aborted
                                           InfoCase{"7", 7, 0, false}),       // an error value
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ExchangeShapes, GivenSenseIsReturned) {
  // The sense is tied to reads of type 0x69, the type kNvmRead uses. Key 3 comes back in byte 2,
  // the 5 in byte 3 and 0x8001 in bytes 12 and 13.
  control("sense 1 read.0x69 3 0x8001 5");
  const Exchange result = exchanger().do_io(kNvmRead, {}, 128);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status_word, 2u);
  ASSERT_EQ(result.sense.size(), 22u);
  EXPECT_EQ(result.sense[0], 0x70);
  EXPECT_EQ(result.sense[2], 3);
  EXPECT_EQ(result.sense[3], 5);
  // The additional length counts the bytes after the first eight: 8 + 14 gives the 22 bytes
  // checked above.
  EXPECT_EQ(result.sense[7], 14);
  EXPECT_EQ(get_be16(result.sense, 12), 0x8001);
  // Once only; the sense was taken by REQUEST SENSE.
  EXPECT_TRUE(exchanger().do_io(kNvmRead, {}, 128).ok);
  EXPECT_EQ(state("sense_pending"), "0");
}

}  // namespace
}  // namespace emulator::testing
