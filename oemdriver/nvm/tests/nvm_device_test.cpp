// The NVM exports against the emulated scanner: the record written and read
// back, a tagged value changed, a bad value refused with nothing sent, a
// device that refuses the write, and the record kept at device open in host
// order.
#include <fstream>

#include "emulator/core/bus.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/tests/driver_test_support.h"
#include "oemdriver/nvm/nvm_api.h"
#include "oemdriver/nvm/nvm_record.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"

namespace oem::testing {
namespace {

// Runs the NVM exports through an initialised driver against the emulated scanner and checks the
// outcome from three sides. Read() gives the record as a caller sees it, in host order;
// DeviceFile() gives the bytes the emulator stored, in device order; NvmWrites() counts the write
// commands in the emulator's trace. SetUp opens the scanner first and then clears the trace, so
// the counts cover the test body alone. TearDown resets the driver before the base fixture is
// taken down.
class NvmOnDevice : public BridgeDeviceTest {
 protected:
  void SetUp() override {
    BridgeDeviceTest::SetUp();
    ResetDriverState();
    Driver().io_timings.lock_wait_ms = 300;
    ASSERT_EQ(api::InitializeDriver(), 1);
    ASSERT_EQ(api::InitializeScanner(), 1) << Driver().Status().error_code;
    Control("trace 1 clear");
  }
  void TearDown() override {
    ResetDriverState();
    CloseDebugLog();
    BridgeDeviceTest::TearDown();
  }
  NvmRecord Read() {
    NvmRecord record{};
    // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value; the
    // test goes on after a failed read.
    EXPECT_EQ(api::ReadNVMData(record.data()), 1) << Driver().Status().error_code;
    return record;
  }
  // The record as the device keeps it on disk (big-endian).
  NvmRecord DeviceFile() {
    std::ifstream in(root().directory() / "emulator" / "devices" / emulator::kDefaultSerial / "nvm.bin", std::ios::binary);
    // Zeroed first, so a file that cannot be opened gives an all-zero record rather than stray
    // bytes.
    NvmRecord record{};
    in.read(reinterpret_cast<char*>(record.data()), record.size());
    return record;
  }
  std::size_t NvmWrites() {
    const std::string trace = Control("trace 1");
    std::size_t count = 0;
    // Each search restarts one character after the last match, so the loop advances and ends at
    // npos.
    for (std::size_t at = trace.find("type=0x85"); at != std::string::npos; at = trace.find("type=0x85", at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_F(NvmOnDevice, StoredAtOpenInHostOrderAsReadNvmDataGivesIt) {
  const NvmRecord record = Read();
  EXPECT_EQ(Driver().device.nvm, record);
  EXPECT_EQ(NvmWord(record, 32), 2015);  // BornYear
  EXPECT_EQ(NvmWord(record, 40), 1000);  // VerticalMagnification
  EXPECT_EQ(NvmSerialText(record), emulator::kDefaultSerial);
}

TEST_F(NvmOnDevice, WrittenRecordReadsBackAndTheDeviceKeepsItBigEndian) {
  NvmRecord record = Read();
  SetNvmLong(record, 0, 123456);
  // 256 shows the byte order plainly: it is 00 00 01 00 on the device, checked below at bytes 73
  // to 76.
  SetNvmLong(record, 73, 256);
  SetNvmWord(record, 122, 240);
  std::memcpy(record.data() + 102, "Front Desk", 10);
  ASSERT_EQ(api::WriteNVMData(record.data()), 1) << Driver().Status().error_code;
  EXPECT_EQ(Read(), record);
  const NvmRecord file = DeviceFile();
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 73, file.begin() + 77), (std::vector<std::uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(file[122], 0);
  EXPECT_EQ(file[123], 240);
  EXPECT_EQ(NvmWrites(), 1u);
}

TEST_F(NvmOnDevice, TaggedValueChangesOnlyItsField) {
  NvmRecord record = Read();
  SetNvmLong(record, 73, 5000);
  // A non-zero JamCount close to the field being reset would reveal a write that spills over or
  // blanks the record.
  SetNvmLong(record, 81, 7);
  ASSERT_EQ(api::WriteNVMData(record.data()), 1);
  const std::uint32_t zero = 0;
  ASSERT_EQ(api::SetNVRAMValue(&zero, 4, 9), 1) << Driver().Status().error_code;
  const NvmRecord after = Read();
  EXPECT_EQ(NvmLong(after, 73), 0u);
  SetNvmLong(record, 73, 0);
  EXPECT_EQ(after, record);
  // Tag 9 carries area code 18, which appears as q=0x0012 in the trace.
  EXPECT_NE(Control("trace 1").find("type=0x85 q=0x0012"), std::string::npos);
}

TEST_F(NvmOnDevice, BadValueIsRefusedAndNothingIsWritten) {
  const NvmRecord before = DeviceFile();
  const std::vector<std::uint8_t> big(300, 0x77);
  // RollerCount starts at 73, which leaves 128 - 73 = 55 bytes; 56 is the first size refused.
  EXPECT_EQ(api::SetNVRAMValue(big.data(), 56, 9), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
  EXPECT_EQ(api::SetNVRAMValue(big.data(), 300, 6), 0);
  NvmRecord record = Read();
  // Fills the whole serial field, so it has no NUL left and the record must be refused.
  std::fill_n(record.begin() + 46, 24, 'X');
  EXPECT_EQ(api::WriteNVMData(record.data()), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
  EXPECT_EQ(NvmWrites(), 0u);
  EXPECT_EQ(DeviceFile(), before);
  EXPECT_FALSE(Driver().current_io->LockHeld());
}

TEST_F(NvmOnDevice, DeviceThatRefusesTheWriteKeepsItsRecord) {
  const NvmRecord before = Read();
  NvmRecord record = before;
  SetNvmLong(record, 0, 42);
  Control("fault 1 nvm-write");
  // The fault makes the device reject the write, and the read below proves that PadScanCount 42
  // was not kept.
  EXPECT_EQ(api::WriteNVMData(record.data()), 0);
  EXPECT_EQ(Driver().Status().status, 109);
  EXPECT_EQ(Read(), before);
  // TestNVM against the real record: it passes and leaves it as it was.
  Control("clear-faults");
  EXPECT_EQ(api::TestNVM(), 1) << Driver().Status().error_code;
  EXPECT_EQ(Read(), before);
}

}  // namespace
}  // namespace oem::testing
