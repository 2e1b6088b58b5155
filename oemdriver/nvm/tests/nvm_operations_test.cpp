// The NVM exports against a fake NVM device: reads and writes in host order,
// the tag table of SetNVRAMValue with its write qualifiers, refusals that
// write nothing, the NVM test's restore, manufacturing initialisation, serial
// checks, edge corrections and the model features that gate them.
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/tests/driver_test_support.h"
#include "oemdriver/nvm/nvm_api.h"
#include "oemdriver/nvm/nvm_device.h"
#include "oemdriver/nvm/nvm_record.h"
#include "oemdriver/nvm/tests/nvm_fake_io.h"

namespace oem::testing {
namespace {

// Calls the NVM exports on a driver whose current device is an in-memory fake, and judges them by
// the commands sent, the stored bytes, the status pair and the lock. Install() replaces the device
// list with one fresh fake and a chosen model, so the loops call it per case to start from the
// same record and an empty exchange log. Numbers appear in two orders: io_->nvm and the logged
// sends hold device order, while HostRecord() and the callers' buffers hold host order. io_ points
// into the device list and is valid until that list is destroyed or replaced.
constexpr const char* kSerial = "D9X0001234";

class NvmOperations : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Install(CreateDuneskipper9X());
  }

  // A device list of one fake device with `model`, made current.
  NvmFakeIo& Install(std::unique_ptr<CScanner> model) {
    DriverState& state = Driver();
    state.DestroyDeviceList();
    auto io = std::make_unique<NvmFakeIo>();
    // The raw pointer is taken before the object moves into the device list, which owns it from
    // then on.
    io_ = io.get();
    FullDeviceRecord record;
    record.SetKind(kDeviceKindUsb);
    record.SetLockName(LockNameForHandle(1));
    record.SetHandle(1);
    // A failure is reported without leaving the function, since Install has to return a reference.
    EXPECT_TRUE(io->InitializeDevice(record));
    state.device_list = std::make_unique<ScannerDeviceList>();
    state.device_list->Append(std::move(io), std::move(model), record);
    state.SetCurrent(state.device_list->Nodes().front().get());
    // The device's record: counters, edges and the serial, big-endian.
    auto& nvm = io_->nvm;
    nvm.fill(0);
    // The counter is four big-endian bytes, so its low byte is the last one, at offset 3.
    nvm[3] = 7;                        // PadScanCount 7
    // 0xFFFD is -3 in two's complement, which gives the tests a negative edge to keep.
    nvm[16] = 0xFF, nvm[17] = 0xFD;    // LeadingEdgeFletbed -3
    nvm[27] = 5;                       // SideEdgeADFRearPage 5
    nvm[76] = 9;                       // RollerCount 9
    nvm[84] = 2;                       // JamCount 2
    std::memcpy(nvm.data() + 46, kSerial, std::strlen(kSerial));
    return *io_;
  }
  static std::unique_ptr<CScanner> ModelWith(std::initializer_list<std::uint8_t> features) {
    std::vector<std::uint8_t> list(features);
    // The zero ends the feature list, so callers name just the features themselves.
    list.push_back(0);
    return std::make_unique<CScanner>(list);
  }

  // Goes through ReadNVMData, so on a model with NVM each call adds a read to exchanges and to the
  // fake's read count, but no send.
  NvmRecord HostRecord() {
    NvmRecord record;
    EXPECT_EQ(api::ReadNVMData(record.data()), 1);
    return record;
  }
  // Checks a refusal in full: failure result, parameter status, no send so far on this fake, and
  // the lock released. Reads may have happened. Clear the status first, or a pair left by an
  // earlier call could satisfy the check.
  void ExpectRefusedAndNothingSent(int result, const std::string& what) {
    EXPECT_EQ(result, 0) << what;
    EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005})) << what;
    EXPECT_TRUE(io_->Sends().empty()) << what;
    EXPECT_FALSE(io_->LockHeld()) << what;
  }

  NvmFakeIo* io_ = nullptr;
};

TEST_F(NvmOperations, ReadGivesHostOrderWithTheQualifiedRead) {
  const NvmRecord record = HostRecord();
  EXPECT_EQ(NvmLong(record, 0), 7u);
  EXPECT_EQ(static_cast<std::int16_t>(NvmWord(record, 16)), -3);
  EXPECT_EQ(NvmLong(record, 73), 9u);
  EXPECT_EQ(NvmSerialText(record), kSerial);
  // One exchange shows that the export fetches the record in a single read of all 128 bytes.
  ASSERT_EQ(io_->exchanges.size(), 1u);
  EXPECT_EQ(io_->exchanges[0].type, 0x69);
  EXPECT_EQ(io_->exchanges[0].qualifier, 0x0A0D);
  EXPECT_EQ(io_->exchanges[0].data.size(), 128u);
  EXPECT_EQ(api::ReadNVMData(nullptr), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
}

TEST_F(NvmOperations, WrittenRecordReadsBackAndTravelsBigEndian) {
  NvmRecord record = HostRecord();
  // Four different bytes make any swap visible: the value must travel as 1, 2, 3, 4.
  SetNvmLong(record, 77, 0x01020304);
  SetNvmWord(record, 122, 240);
  ASSERT_EQ(api::WriteNVMData(record.data()), 1);
  const auto sends = io_->Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].type, 0x85);
  EXPECT_EQ(sends[0].qualifier, 0);  // neither feature 8 nor 19
  EXPECT_EQ(std::vector<std::uint8_t>(sends[0].data.begin() + 77, sends[0].data.begin() + 81),
            (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(HostRecord(), record);
}

TEST_F(NvmOperations, WriteQualifierFollowsTheModel) {
  struct Case {
    std::initializer_list<std::uint8_t> features;
    std::uint16_t write;  // WriteNVMData
    std::uint16_t tag9;   // SetNVRAMValue tag 9 (area 18)
  };
  // Feature 8 gives qualifier 2 on both paths and wins over feature 19. Feature 19 alone gives 0.
  // With neither, WriteNVMData sends 0 and the tagged write sends its area code, 18.
  const Case cases[] = {{{1}, 0, 18}, {{8}, 2, 2}, {{19}, 0, 0}, {{8, 19}, 2, 2}};
  for (const Case& c : cases) {
    Install(ModelWith(c.features));
    const NvmRecord record = HostRecord();
    ASSERT_EQ(api::WriteNVMData(record.data()), 1);
    const std::uint32_t zero = 0;
    ASSERT_EQ(api::SetNVRAMValue(&zero, 4, 9), 1);
    const auto sends = io_->Sends();
    // The read made by tag 9 is not counted here, so the two sends are the whole-record write and
    // the tagged one.
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].qualifier, c.write) << *c.features.begin();
    EXPECT_EQ(sends[1].qualifier, c.tag9) << *c.features.begin();
  }
}

TEST_F(NvmOperations, TaggedValuesChangeTheirFieldWithTheirAreaCode) {
  struct Case {
    std::uint16_t tag;
    std::size_t offset;
    std::vector<std::uint8_t> host_value;  // what the caller passes
    std::vector<std::uint8_t> wire_value;  // what the device then holds there
    std::uint16_t qualifier;
  };
  // Host values are little-endian here: 10000 is 0x2710, passed as 10 27 00 00 and stored as 00 00
  // 27 10. Text and one-byte values are the same on both sides.
  const Case cases[] = {
      {9, 73, {0, 0, 0, 0}, {0, 0, 0, 0}, 18},                     // RollerCount reset
      {8, 0, {0x10, 0x27, 0, 0}, {0, 0, 0x27, 0x10}, 18},          // PadScanCount 10000
      {7, 34, {3, 0}, {0, 3}, 18},                                 // FirstScanMonth
      {10, 70, {20, 0}, {0, 20}, 18},                              // PowerSavingTime
      {16, 122, {0x2C, 0x01}, {0x01, 0x2C}, 18},                   // PowerOffTime 300
      {1, 102, {'N', 'a', 'm', 'e', 0}, {'N', 'a', 'm', 'e', 0}, 19},  // FormalName
      {2, 86, {'I', 'D'}, {'I', 'D'}, 19},                         // IdentifyInfo
      {14, 119, {1}, {1}, 19},                                     // PreFeed
      {15, 120, {30}, {30}, 19},                                   // PreFeedTime
  };
  for (const Case& c : cases) {
    Install(CreateDuneskipper9X());
    const auto before = io_->nvm;
    ASSERT_EQ(api::SetNVRAMValue(c.host_value.data(), static_cast<std::uint32_t>(c.host_value.size()), c.tag), 1)
        << c.tag;
    const auto sends = io_->Sends();
    ASSERT_EQ(sends.size(), 1u) << c.tag;
    EXPECT_EQ(sends[0].type, 0x85);
    EXPECT_EQ(sends[0].qualifier, c.qualifier) << c.tag;
    // The field changed, every other byte stayed.
    for (std::size_t i = 0; i < 128; ++i) {
      // True for offset up to, but not including, offset plus length: for tag 7 that is bytes 34
      // and 35.
      const bool inside = i >= c.offset && i < c.offset + c.wire_value.size();
      EXPECT_EQ(io_->nvm[i], inside ? c.wire_value[i - c.offset] : before[i]) << c.tag << " byte " << i;
    }
  }
}

TEST_F(NvmOperations, WholeRecordTagsAndTagsWithoutAWrite) {
  std::vector<std::uint8_t> ten(10, 0x11);
  ASSERT_EQ(api::SetNVRAMValue(ten.data(), 10, 3), 1);
  EXPECT_EQ(io_->Sends().back().qualifier, 17);
  // The buffer holds host-order values, written over a zero record.
  const NvmRecord patched = HostRecord();
  // The buffer covered bytes 0 to 9, so byte 9 is the last one set and byte 10 comes from the zero
  // record, not from the old contents.
  EXPECT_EQ(patched[9], 0x11);
  EXPECT_EQ(patched[10], 0);
  EXPECT_EQ(NvmLong(patched, 0), 0x11111111u);
  NvmRecord whole = HostRecord();
  SetNvmLong(whole, 81, 0);
  // Exactly 128 bytes is the largest whole record accepted.
  ASSERT_EQ(api::SetNVRAMValue(whole.data(), 128, 6), 1);
  EXPECT_EQ(io_->Sends().back().qualifier, 20);
  EXPECT_EQ(HostRecord(), whole);
  // Tag 0 ignores the buffer and its size, so a null pointer is valid and the record is cleared.
  ASSERT_EQ(api::SetNVRAMValue(nullptr, 0, 0), 1);
  EXPECT_EQ(io_->Sends().back().qualifier, 20);
  EXPECT_EQ(io_->nvm, (std::array<std::uint8_t, 128>{}));

  // Tags that write nothing: unknown, endorser values of another size, and
  // endorser values on a scanner without an endorser channel.
  Install(CreateDuneskipper9X());
  const std::vector<std::uint8_t> twenty(20, 1);
  // Tag 12 takes exactly 24 bytes and tag 11 exactly 4; another size returns success without a
  // command, unlike tag 13, which refuses a short buffer.
  EXPECT_EQ(api::SetNVRAMValue(twenty.data(), 20, 12), 1);
  EXPECT_EQ(api::SetNVRAMValue(twenty.data(), 3, 11), 1);
  EXPECT_EQ(api::SetNVRAMValue(twenty.data(), 20, 99), 1);
  EXPECT_EQ(api::SetNVRAMValue(twenty.data(), 4, 11), 1);
  EXPECT_EQ(api::SetNVRAMValue(twenty.data(), 6, 13), 1);
  EXPECT_TRUE(io_->exchanges.empty());
}

TEST_F(NvmOperations, BadRecordsAndValuesAreRefusedAndNothingIsWritten) {
  const std::vector<std::uint8_t> big(200, 0x5A);
  struct Case {
    const char* what;
    const void* buffer;
    std::uint32_t size;
    std::uint16_t tag;
  };
  // Each size is just past its limit where there is one: 128 - 73 = 55 for tag 9, 128 - 102 = 26
  // for tag 1, 128 for tag 6. The huge size is compared with 128 - 122 = 6, so no sum of offset
  // and size can wrap round to a small number.
  const Case cases[] = {
      {"counter past the record end", big.data(), 56, 9},
      {"name past the record end", big.data(), 27, 1},
      {"huge size", big.data(), 0xFFFFFFFF, 16},
      {"whole record too long", big.data(), 129, 6},
      {"no buffer", nullptr, 4, 9},
      {"endorser words too short", big.data(), 4, 13},
  };
  for (const Case& c : cases) {
    Install(CreateDuneskipper9X());
    const auto before = io_->nvm;
    Driver().SetStatus({});
    ExpectRefusedAndNothingSent(api::SetNVRAMValue(c.buffer, c.size, c.tag), c.what);
    EXPECT_EQ(io_->nvm, before) << c.what;
  }
  // A whole record whose serial has no end.
  Install(CreateDuneskipper9X());
  NvmRecord record = HostRecord();
  // Bytes 46 to 69 are all non-zero, so the serial has no NUL inside its field.
  std::fill_n(record.begin() + 46, 24, 'S');
  Driver().SetStatus({});
  ExpectRefusedAndNothingSent(api::WriteNVMData(record.data()), "unterminated serial");
  // At 128 bytes the size check of tag 6 passes, so this refusal has to come from the check on the
  // serial.
  ExpectRefusedAndNothingSent(api::SetNVRAMValue(record.data(), 128, 6), "unterminated serial, tag 6");
  ExpectRefusedAndNothingSent(api::WriteNVMData(nullptr), "no record");
}

TEST_F(NvmOperations, FailedReadOfAFieldTagWritesNothing) {
  // A field tag patches the record it has just read. If that read fails there is nothing valid to
  // patch, and writing anyway would blank the other fields.
  io_->fail_read_at = 1;
  const std::uint32_t zero = 0;
  EXPECT_EQ(api::SetNVRAMValue(&zero, 4, 9), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{250, 2023}));
  EXPECT_TRUE(io_->Sends().empty());
  EXPECT_FALSE(io_->LockHeld());
}

TEST_F(NvmOperations, TestNvmAlwaysRestoresTheRecord) {
  const auto original = io_->nvm;
  EXPECT_EQ(api::TestNVM(), 1);
  auto sends = io_->Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].qualifier, 20);
  // The test words 1..6 went out, then the saved record came back.
  EXPECT_EQ(sends[0].data[29], 1);
  // The six words fill bytes 28 to 39 big-endian, so the low byte of the last word is at 39.
  EXPECT_EQ(sends[0].data[39], 6);
  EXPECT_EQ(io_->nvm, original);

  struct Case {
    const char* what;
    int fail_send_at;
    int fail_read_at;
    int corrupt;
    StatusPair status;
  };
  // The first read saves the record and the second is the read-back; the first send is the test
  // write and the second the restore. Byte 31 is the low byte of the second test word, so flipping
  // it makes the comparison fail while the saved copy stays correct.
  const Case cases[] = {
      {"read-back differs", 0, 0, 31, {123, 2999}},
      {"test write fails", 1, 0, -1, {109, 2024}},
      {"read-back fails", 0, 2, -1, {250, 2023}},
      {"restore fails", 2, 0, -1, {109, 2024}},
  };
  for (const Case& c : cases) {
    Install(CreateDuneskipper9X());
    const auto before = io_->nvm;
    io_->fail_send_at = c.fail_send_at;
    io_->fail_read_at = c.fail_read_at;
    io_->corrupt_read_byte = c.corrupt;
    Driver().SetStatus({});
    EXPECT_EQ(api::TestNVM(), 0) << c.what;
    EXPECT_EQ(Driver().Status(), c.status) << c.what;
    // The restore was sent in every case.
    sends = io_->Sends();
    ASSERT_FALSE(sends.empty()) << c.what;
    EXPECT_EQ(std::vector<std::uint8_t>(sends.back().data.begin(), sends.back().data.end()),
              std::vector<std::uint8_t>(before.begin(), before.end()))
        << c.what;
    // When the restore itself fails, the fake still holds the test words, so the stored record
    // cannot match; just the attempt is checked.
    if (c.fail_send_at != 2) {
      EXPECT_EQ(io_->nvm, before) << c.what;
    }
    EXPECT_FALSE(io_->LockHeld()) << c.what;
  }
}

TEST_F(NvmOperations, InitializeNvmKeepsTheEdgesAndResetsTheRest) {
  // A fixed clock makes the date predictable. tm_mon counts from 0 and tm_year from 1900, so 11
  // must be stored as month 12 and 126 as year 2026.
  Driver().local_time = [] {
    std::tm day{};
    day.tm_year = 2026 - 1900;
    day.tm_mon = 11;
    day.tm_mday = 14;
    return day;
  };
  std::array<std::uint8_t, 55> identity{};
  // The block starts with its own size, 55. The serial follows at byte 4, byte 47 ends up in
  // CCDType and byte 54 in FunctionCode.
  identity[0] = 55;
  std::memcpy(identity.data() + 4, "NEW0000001", 10);
  identity[47] = 3;
  identity[54] = 0x42;
  struct Case {
    const char* what;
    std::initializer_list<std::uint8_t> features;
    std::uint8_t inquiry149;
    std::uint16_t saving, off;
  };
  // Bit 2 of inquiry byte 149 turns the two timer values on: 15 and 240 normally, 14 and 120 with
  // feature 62. Without the bit both are 0.
  const Case cases[] = {{"plain", {1}, 0, 0, 0}, {"byte 149 bit 2", {1}, 0x04, 15, 240},
                        {"feature 62", {62}, 0x04, 14, 120}};
  for (const Case& c : cases) {
    Install(ModelWith(c.features));
    Driver().device.inquiry[149] = c.inquiry149;
    ASSERT_EQ(api::InitializeNVM(identity.data()), 1) << c.what;
    const NvmRecord record = HostRecord();
    // The edges must still be the -3 and 5 seeded by Install, while the seeded counters below must
    // be 0.
    EXPECT_EQ(static_cast<std::int16_t>(NvmWord(record, 16)), -3) << c.what;
    EXPECT_EQ(NvmWord(record, 26), 5) << c.what;
    EXPECT_EQ(NvmLong(record, 0), 0u) << c.what;
    EXPECT_EQ(NvmLong(record, 73), 0u) << c.what;
    EXPECT_EQ(NvmLong(record, 81), 0u) << c.what;
    EXPECT_EQ(NvmWord(record, 28), 12) << c.what;
    EXPECT_EQ(NvmWord(record, 30), 14) << c.what;
    EXPECT_EQ(NvmWord(record, 32), 2026) << c.what;
    EXPECT_EQ(NvmWord(record, 34), 0) << c.what;
    EXPECT_EQ(NvmSerialText(record), "NEW0000001") << c.what;
    EXPECT_EQ(record[44], 3) << c.what;
    EXPECT_EQ(record[118], 0x42) << c.what;
    EXPECT_EQ(NvmWord(record, 70), c.saving) << c.what;
    EXPECT_EQ(NvmWord(record, 122), c.off) << c.what;
    EXPECT_EQ(io_->Sends().front().qualifier, 20) << c.what;
  }
  // A model with the QE record gets it too, with its checksum.
  Install(ModelWith({56}));
  // The name is padded with blanks to 16 bytes; the record must hold it trimmed, with length 6 at
  // byte 128 and the text from byte 130.
  std::memcpy(Driver().device.inquiry.data() + 16, "DUNE9X          ", 16);
  ASSERT_EQ(api::InitializeNVM(identity.data()), 1);
  const auto& qe = io_->qe;
  EXPECT_EQ(qe[12], 12);
  // The year is kept as two digits in one byte: 2026 becomes 26.
  EXPECT_EQ(qe[14], 26);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(qe.data()) + 25, 10), "NEW0000001");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(qe.data()) + 104, 15), "Quarrystone-Elm");
  EXPECT_EQ(qe[128], 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(qe.data()) + 130), "DUNE9X");
  std::uint8_t sum = 0;
  // The checksum is the sum of bytes 0 to 158 modulo 256, kept in the last byte, 159.
  for (std::size_t i = 0; i < 159; ++i) sum = static_cast<std::uint8_t>(sum + qe[i]);
  EXPECT_EQ(qe[159], sum);
  std::array<std::uint8_t, 160> read{};
  ASSERT_EQ(api::ReadQENVMData(read.data()), 1);
  // Byte 102 holds the length of the text at byte 104, 15 characters.
  EXPECT_EQ(read[102], 15);
}

TEST_F(NvmOperations, CheckNvmComparesSerialsWithinTheirFields) {
  std::array<std::uint8_t, 55> identity{};
  identity[0] = 55;
  std::memcpy(identity.data() + 4, kSerial, std::strlen(kSerial));
  EXPECT_EQ(api::CheckNVMData(identity.data()), 1);
  // Changes the second character of the serial, from 9 to Z.
  identity[5] = 'Z';
  EXPECT_EQ(api::CheckNVMData(identity.data()), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{123, 2999}));
  // Serials that fill their 24 bytes without an end are compared as 24 characters.
  std::fill_n(identity.begin() + 4, 24, 'Q');
  std::fill_n(identity.begin() + 28, 27, 'R');
  std::fill_n(io_->nvm.begin() + 46, 24, 'Q');
  // Puts non-zero bytes behind both serials. What follows differs between the two blocks, so a
  // comparison that ran past 24 characters would report a mismatch.
  io_->nvm[70] = 'R';
  EXPECT_EQ(api::CheckNVMData(identity.data()), 1);
  // A size word shorter than the serial: the missing bytes read as zero.
  identity[0] = 8;
  // With size 8 just bytes 4 to 7 count as serial, so QQQQ is compared with 24 Qs and fails.
  EXPECT_EQ(api::CheckNVMData(identity.data()), 0);
  EXPECT_TRUE(io_->Sends().empty());
}

TEST_F(NvmOperations, EdgeDataGoesToThePairOfItsMethod) {
  const std::int16_t edges[6] = {-1, -2, 3, 4, 5, 6};
  struct Case {
    std::uint8_t method;
    std::size_t offset;
    std::int16_t leading, side;
  };
  // The values are not taken in array order: method 0 uses elements 0 and 1, method 1 uses 2 and
  // 4, and method 5 uses 3 and 5. Side always lands two bytes after leading.
  for (const Case& c : {Case{0, 16, -1, -2}, Case{1, 20, 3, 5}, Case{5, 24, 4, 6}}) {
    Install(CreateDuneskipper9X());
    ASSERT_EQ(api::SendEdgeData(reinterpret_cast<const std::uint8_t*>(edges), c.method), 1);
    const NvmRecord record = HostRecord();
    EXPECT_EQ(static_cast<std::int16_t>(NvmWord(record, c.offset)), c.leading) << int{c.method};
    EXPECT_EQ(static_cast<std::int16_t>(NvmWord(record, c.offset + 2)), c.side) << int{c.method};
    EXPECT_EQ(io_->Sends().front().qualifier, 20);
  }
  Install(CreateDuneskipper9X());
  Driver().SetStatus({});
  ExpectRefusedAndNothingSent(api::SendEdgeData(reinterpret_cast<const std::uint8_t*>(edges), 4), "method 4");
  // Feature 18: a TEST UNIT READY with control byte 1 follows the write.
  Install(ModelWith({18}));
  ASSERT_EQ(api::SendEdgeData(reinterpret_cast<const std::uint8_t*>(edges), 0), 1);
  // The fake records command byte 2 as the type, and that byte is 0 in this command.
  EXPECT_EQ(io_->exchanges.back().type, 0);  // TEST UNIT READY has no data type
}

TEST_F(NvmOperations, ModelWithoutNvmSkipsAndDunesk9xHasNoQeRecord) {
  EnableLog();
  OpenDebugLog();
  Install(ModelWith({64}));
  NvmRecord record;
  // The fill proves that a skipped read still clears the caller's buffer, rather than leaving old
  // bytes behind a success result.
  record.fill(0xAA);
  EXPECT_EQ(api::ReadNVMData(record.data()), 1);
  EXPECT_EQ(record, NvmRecord{});
  EXPECT_EQ(api::WriteNVMData(record.data()), 1);
  EXPECT_TRUE(io_->exchanges.empty());
  const std::string log = LogText();
  EXPECT_NE(log.find("Current scanner can not receieve ReadNVMData. Skip this command."), std::string::npos);
  EXPECT_NE(log.find("Current scanner can not receieve WriteNVMData. Skip this command."), std::string::npos);

  Install(CreateDuneskipper9X());
  std::array<std::uint8_t, 160> qe{};
  EXPECT_EQ(api::ReadQENVMData(qe.data()), 1);
  EXPECT_EQ(api::WriteQENVMData(qe.data()), 1);
  std::array<std::uint8_t, 128> endorser{};
  // Non-zero beforehand, so the zeros expected below must have been written by the call.
  endorser.fill(1);
  EXPECT_EQ(api::ReadEndorserNVMData(endorser.data()), 1);
  EXPECT_EQ(endorser, (std::array<std::uint8_t, 128>{}));
  EXPECT_TRUE(io_->exchanges.empty());
}

TEST_F(NvmOperations, NothingCurrentFailsWithNotFound) {
  // This also destroys the fake, so io_ must not be used in the rest of the test.
  Driver().DestroyDeviceList();
  NvmRecord record;
  EXPECT_EQ(api::ReadNVMData(record.data()), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{129, 2019}));
  EXPECT_EQ(api::TestNVM(), 0);
}

}  // namespace
}  // namespace oem::testing
