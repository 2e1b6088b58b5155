// GeneralOperation against scripted exchanges: element widths and byte
// order, stored values, numbered entries, imprint blocks, the skew queue and
// the failures that are reported rather than swallowed.
#include <cstring>

#include "oemdriver/driver/tests/driver_test_support.h"
#include "oemdriver/general/general_api.h"

namespace oem::testing {
namespace {

// Runs GeneralOperation and the raw-data calls against a scripted device that records what reaches
// it. A test queues replies in io_->answers, edits inquiry bytes to steer a call to the device or
// to values held by the driver, then checks the return value, the data, the status pair and the
// recorded exchanges. The replies are taken in the order they were queued, so they must be pushed
// before the call that needs them. Inquiry bytes stay as set until the test changes them, so later
// steps build on earlier ones.
class GeneralOperationTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    io_ = &InstallScriptedDevice();
  }
  int Read(std::uint16_t tag, std::uint32_t type, std::uint16_t count, void* data) {
    return api::GeneralOperation(api::kGeneralRead, tag, type, count, data);
  }
  int Send(std::uint16_t tag, std::uint32_t type, std::uint16_t count, const void* data) {
    // GeneralOperation has one non-const data pointer for both directions, hence the cast for data
    // that is only sent.
    return api::GeneralOperation(api::kGeneralSend, tag, type, count, const_cast<void*>(data));
  }
  // Points into the live driver state, so a write here changes what the next call decides.
  std::uint8_t* Inquiry() { return Driver().device.inquiry.data(); }
  ScriptedIo* io_ = nullptr;
};

// Host words go out high byte first: 0x0102 becomes 01 02. The tag is split over command bytes 4
// and 5, 0x5000 giving 0x50 and 0x00.
TEST_F(GeneralOperationTest, GenericSendIsBigEndianPerElement) {
  const std::uint16_t words[3] = {0x0102, 0x0304, 0x0506};
  ASSERT_EQ(Send(0x5000, 3, 3, words), 1);
  ASSERT_EQ(io_->exchanges.size(), 1u);
  const auto& e = io_->exchanges[0];
  EXPECT_EQ(e.command[0], 0x2A);
  EXPECT_EQ(e.command[2], 0xD2);
  EXPECT_EQ(e.command[4], 0x50);
  EXPECT_EQ(e.command[5], 0x00);
  EXPECT_EQ(e.sent, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  // Widths 4 and 8 (two halves, or one 64-bit value).
  const std::uint32_t longs[2] = {0x01020304, 0x05060708};
  // Type 5 swaps the two 32-bit halves separately and keeps their order, so one element gives 1 to
  // 8.
  ASSERT_EQ(Send(0x5000, 5, 1, longs), 1);
  EXPECT_EQ(io_->exchanges.back().sent, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Type 15 reverses all eight bytes as one value. On a little-endian host the second long holds
  // the high half, so 5 6 7 8 leaves first.
  ASSERT_EQ(Send(0x5000, 15, 1, longs), 1);
  EXPECT_EQ(io_->exchanges.back().sent, (std::vector<std::uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
  // Types without a width move nothing; operation 3 does nothing.
  const std::size_t before = io_->exchanges.size();
  EXPECT_EQ(Send(0x5000, 1, 10, longs), 1);
  EXPECT_EQ(Send(0x5000, 16, 10, longs), 1);
  EXPECT_EQ(api::GeneralOperation(3, 0x5000, 2, 4, const_cast<std::uint32_t*>(longs)), 1);
  EXPECT_EQ(io_->exchanges.size(), before);
}

TEST_F(GeneralOperationTest, FailedGenericExchangesAreReported) {
  // The queued error must come back as result 0 plus its own status pair, here 250/2023.
  io_->answers.push_back({kErrorSystem});
  const std::uint8_t byte = 1;
  EXPECT_EQ(Send(0x5000, 2, 1, &byte), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{250, 2023}));
  Inquiry()[128] = 0x08;  // the device keeps the values
  io_->answers.push_back({kErrorParameterCheck});
  std::uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(Read(0x5001, 2, 4, out), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
  // A failed read must still release the device lock, or the next exchange would find it held.
  EXPECT_FALSE(io_->LockHeld());
  EXPECT_EQ(Send(0x5000, 2, 4, nullptr), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
}

// Byte 128 selects the source: bit 4 (0x10) enables values taken from the inquiry data, bit 3
// (0x08) sends the read to the device.
TEST_F(GeneralOperationTest, DeviceOrLocalValues) {
  std::uint16_t value = 0xAAAA;
  ASSERT_EQ(Read(5, 3, 1, &value), 1);
  EXPECT_EQ(value, 0);  // B: byte 128 bit 4 clear
  Inquiry()[128] = 0x10;
  ASSERT_EQ(Read(6, 3, 1, &value), 1);
  EXPECT_EQ(value, 120);
  // Bytes 140 and 141 are read high byte first: 0x012C is 300.
  Inquiry()[140] = 0x01;
  Inquiry()[141] = 0x2C;
  ASSERT_EQ(Read(5, 3, 1, &value), 1);
  EXPECT_EQ(value, 300);
  EXPECT_TRUE(io_->exchanges.empty());
  // With byte 128 bit 3 the device answers, converted to host order.
  Inquiry()[128] = 0x08;
  // The last member fills the reply, so both bytes of the word are 0x12 and the value is 0x1212.
  io_->answers.push_back({kErrorNone, 0, 0x12});
  ASSERT_EQ(Read(5, 3, 1, &value), 1);
  EXPECT_EQ(value, 0x1212);
  EXPECT_EQ(io_->exchanges.back().command[2], 0xD2);
  EXPECT_EQ(io_->exchanges.back().command[5], 5);
}

TEST_F(GeneralOperationTest, LocalTextsAndLimits) {
  // Fills all 16 bytes of the field, with no terminator. The result keeps 15 characters, including
  // the trailing space, and ends in a zero.
  std::memcpy(Inquiry() + 16, "DUNE9X Scanner P", 16);
  char text[20];
  // A non-zero fill makes a missing terminator show up in the string comparison.
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(Read(10, 2, 20, text), 1);
  EXPECT_STREQ(text, "DUNE9X Scanner ");  // cut to 15
  // A field of nothing but spaces reads as an empty text, not as blanks.
  std::memcpy(Inquiry() + 16, "                ", 16);
  ASSERT_EQ(Read(10, 2, 20, text), 1);
  EXPECT_EQ(text[0], 0);
  // Maximum length: the 24-bit value when the length limit is below it.
  Inquiry()[87] = 0x10;
  Inquiry()[88] = 0x68;
  // This is the top byte of the 24-bit value: 0x01 gives 0x010000, or 65536, more than the limit
  // set in bytes 87 and 88.
  Inquiry()[130] = 0x01;
  std::uint32_t length = 0;
  ASSERT_EQ(Read(11, 4, 1, &length), 1);
  EXPECT_EQ(length, 0x10000u);
  // A buffer shorter than the value gets only what fits.
  std::uint8_t one[1] = {0};
  ASSERT_EQ(Read(11, 2, 1, one), 1);
}

// The table keeps 64 of the 80 bytes sent. Reading 80 back gives those 64 and then 16 zeros, which
// replace the 0xEE fill. None of these tags reaches the device.
TEST_F(GeneralOperationTest, StoredValuesForTheEngine) {
  const std::vector<std::uint8_t> table(80, 3);
  ASSERT_EQ(Send(0x4002, 2, 80, table.data()), 1);
  std::vector<std::uint8_t> back(80, 0xEE);
  ASSERT_EQ(Read(0x4002, 2, 80, back.data()), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + 64), std::vector<std::uint8_t>(64, 3));
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 64, back.end()), std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(Driver().general.jpeg.Snapshot().chrominance_quantisation[63], 3);
  const std::uint8_t micr = 1;
  ASSERT_EQ(Send(0x400B, 2, 1, &micr), 1);
  EXPECT_EQ(Driver().general.micr_enable.load(), 1);
  std::uint8_t read_micr = 0;
  ASSERT_EQ(Read(0x400B, 2, 1, &read_micr), 1);
  EXPECT_EQ(read_micr, 1);
  EXPECT_EQ(Send(0x400B, 2, 0, &micr), 0);  // no byte to store
  const std::vector<std::uint8_t> settings{1, 2, 3, 4, 5};
  ASSERT_EQ(Send(0x400C, 2, 5, settings.data()), 1);
  EXPECT_EQ(Driver().general.endorser_settings.Copy(), settings);
  EXPECT_TRUE(io_->exchanges.empty());
}

// An empty queue is a successful read of 0xFFFF, not a failure. Each read removes the angle it
// returns, and 0xFF34 shows that a high byte of 0xFF alone does not mean empty.
TEST_F(GeneralOperationTest, SkewAnglesComeOutOldestFirst) {
  std::uint16_t angle = 0;
  ASSERT_EQ(Read(50, 3, 1, &angle), 1);
  EXPECT_EQ(angle, 0xFFFF);
  Driver().general.skew_angles.Append(12);
  Driver().general.skew_angles.Append(0xFF34);
  ASSERT_EQ(Read(50, 3, 1, &angle), 1);
  EXPECT_EQ(angle, 12);
  ASSERT_EQ(Read(50, 3, 1, &angle), 1);
  EXPECT_EQ(angle, 0xFF34);
}

// A record is 33 bytes: its number, then 32 bytes of data. Two records make a count of 66, which
// leaves out the 4-byte count word itself, so the answer ends at offset 70.
TEST_F(GeneralOperationTest, NumberedEntries) {
  Inquiry()[92] = 2;
  io_->answers.push_back({kErrorNone, 0, 0x11});
  io_->answers.push_back({kErrorNone, 0, 0x22});
  std::vector<std::uint8_t> out(100, 0xEE);
  ASSERT_EQ(Read(39, 2, 100, out.data()), 1);
  std::uint32_t count = 0;
  std::memcpy(&count, out.data(), 4);
  EXPECT_EQ(count, 66u);
  EXPECT_EQ(out[4], 1);
  EXPECT_EQ(out[5], 0x11);
  EXPECT_EQ(out[4 + 33], 2);
  EXPECT_EQ(out[4 + 33 + 5], 0x22);
  EXPECT_EQ(out[4 + 33 + 6], 0);
  EXPECT_EQ(out[70], 0);  // past the records: zero
  // Record numbers start at 1 but the index in the command starts at 0, so record 2 is asked for
  // with 1.
  EXPECT_EQ(io_->exchanges[1].command[5], 1);  // the second entry's index

  // Sending: the second record carries number 3 -> the first goes out, then 151/2005.
  io_->exchanges.clear();
  std::vector<std::uint8_t> records(4 + 66, 0);
  const std::uint32_t size = 66;
  std::memcpy(records.data(), &size, 4);
  records[4] = 1;
  // The pair 0A 0B is a host-order word and leaves as 0B 0A.
  records[5] = 0xA;
  records[6] = 0xB;
  records[4 + 33] = 3;
  EXPECT_EQ(Send(0x4012, 2, 70, records.data()), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
  ASSERT_EQ(io_->exchanges.size(), 1u);
  EXPECT_EQ(io_->exchanges[0].command[2], 0xB3);
  EXPECT_EQ(io_->exchanges[0].sent[0], 0xB);
  EXPECT_EQ(io_->exchanges[0].sent[1], 0xA);
  // Counts that the buffer or the device cannot hold send nothing.
  io_->exchanges.clear();
  // 65 is no multiple of 33, 99 is three records where the device has two, and 1000 is more than
  // the buffer holds. Record 1 is still valid, so an empty exchange list shows the count is
  // checked before anything is sent.
  for (const std::uint32_t bad : {65u, 99u, 1000u}) {
    std::memcpy(records.data(), &bad, 4);
    EXPECT_EQ(Send(0x4012, 2, 70, records.data()), 0) << bad;
  }
  EXPECT_TRUE(io_->exchanges.empty());
}

TEST_F(GeneralOperationTest, ImprintBlocksNeedTheirSize) {
  std::vector<std::uint8_t> block(260, 0);
  EXPECT_EQ(Send(0x4017, 2, 16, block.data()), 1);  // no imprinter: nothing
  EXPECT_TRUE(io_->exchanges.empty());
  // With this bit set the block sizes matter: 0x4017 needs 16 bytes and 0x4019 needs 260, so 8 and
  // 200 are refused.
  Inquiry()[159] = 0x10;
  EXPECT_EQ(Send(0x4017, 2, 8, block.data()), 0);
  EXPECT_EQ(Send(0x4019, 2, 200, block.data()), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
  EXPECT_TRUE(io_->exchanges.empty());
  // Bytes 0 and 1, and also 6 and 7, form host-order words, which the send must swap.
  block[0] = 0x01;
  block[1] = 0x02;
  block[2] = 1;
  block[3] = 4;
  block[6] = 0x0A;
  block[7] = 0x0B;
  ASSERT_EQ(Send(0x4019, 2, 260, block.data()), 1);
  const auto& sent = io_->exchanges.back().sent;
  EXPECT_EQ(sent[0], 0x02);
  EXPECT_EQ(sent[1], 0x01);
  EXPECT_EQ(sent[6], 0x0B);
  EXPECT_EQ(io_->exchanges.back().command[5], 2);
  // 0x401B without its bit: 0 and the status pair untouched.
  Driver().SetStatus({});
  // The pair was reset just before, because the refusals above left 151/2005 in it.
  EXPECT_EQ(Send(0x401B, 2, 4, block.data()), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{}));
}

TEST_F(GeneralOperationTest, RawDataControlAndRawDataWithinTheBuffer) {
  std::array<std::uint8_t, 16> request{};
  request[0] = 0x02;  // host-order word 0x0102
  request[1] = 0x01;
  request[8] = 4;     // colour
  request[10] = 1;
  // SendControlRawData makes two exchanges: the first answer serves the request it sends, the
  // second the reply it reads.
  io_->answers.push_back({});
  io_->answers.push_back({kErrorNone, 0, 0x01});
  std::array<std::uint8_t, 32> reply{};
  ASSERT_EQ(api::SendControlRawData(request.data(), reply.data()), 1);
  ASSERT_EQ(io_->exchanges.size(), 2u);
  EXPECT_EQ(io_->exchanges[0].command[2], 0x93);
  EXPECT_EQ(io_->exchanges[0].sent[0], 0x01);
  EXPECT_EQ(io_->exchanges[0].sent[1], 0x02);
  EXPECT_EQ(io_->exchanges[1].command[2], 0x99);
  EXPECT_EQ(reply[0] | reply[1] << 8, 0x0101);  // 257 pixels a line

  // Planar colour: the pack stage runs over at most the caller's bytes.
  Inquiry()[94] = 0x40;
  // At 257 pixels a colour line takes 771 bytes, so the lengths are less than a line, exactly one
  // line, and a line plus 229 bytes. The uniform fill looks the same after repacking, so every
  // byte can be checked.
  for (const std::uint32_t length : {100u, 771u, 1000u}) {
    std::vector<std::uint8_t> data(length, 0);
    io_->answers.push_back({kErrorNone, 0, 0x05});
    ASSERT_EQ(api::ReadRawData(data.data(), length), 1) << length;
    EXPECT_EQ(data, std::vector<std::uint8_t>(length, 0x05)) << length;
  }
  EXPECT_EQ(api::ReadRawData(nullptr, 10), 0);
  io_->answers.push_back({kErrorReadAbort});
  std::vector<std::uint8_t> data(10);
  EXPECT_EQ(api::ReadRawData(data.data(), 10), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{159, 2010}));
  EXPECT_FALSE(io_->LockHeld());
}

// Tag 50 is otherwise answered from the driver's own queue, yet it too fails with 129/2019 once
// the device list is gone.
TEST_F(GeneralOperationTest, NothingCurrent) {
  Driver().DestroyDeviceList();
  std::uint8_t byte = 0;
  EXPECT_EQ(Read(50, 2, 1, &byte), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{129, 2019}));
}

}  // namespace
}  // namespace oem::testing
