// Lamp, power, clock, learning, test-scan and calibration-data operations
// against the emulated scanner: what reaches the device byte for byte, the
// state it is left in, failures reported as 0 with the status pair, and the
// operations this model skips.
#include <cstring>

#include "oemdriver/abilities/ability_api.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/maintenance/maintenance_api.h"
#include "oemdriver/maintenance/tests/opened_device_fixture.h"
#include "oemdriver/nvm/nvm_api.h"
#include "oemdriver/nvm/nvm_record.h"

namespace oem::testing {
namespace {

using MaintenanceOnDevice = OpenedDeviceTest;

// Drives the exported maintenance calls through a device opened by the fixture and checks three
// things: the return value, the driver's status pair and the commands in the device's trace.
// Values are read back through other exports or DeviceBlock where the device keeps them. Since
// reading back can add commands of its own, a test compares Commands() first and clears the trace
// before the next step. Lamp() is the read-back for the lamp cases.
std::uint8_t Lamp() {
  std::uint8_t state = 0xEE;
  EXPECT_EQ(api::GetLightStatus(&state), 1);
  return state;
}

TEST_F(MaintenanceOnDevice, LampOperationsSetTheStateTheLampReports) {
  struct Case {
    const char* name;
    int (*operation)();
    std::uint8_t state;
  };
  // Dimmed reads back as lit.
  const Case cases[] = {{"LampOff", api::LampOff, 0}, {"LampOn", api::LampOn, 1}, {"LampOff", api::LampOff, 0},
                        {"LampDim", api::LampDim, 1}, {"LampOn", api::LampOn, 1}};
  for (const Case& c : cases) {
    // Also drops the read that the previous round's Lamp() left in the trace.
    ClearCommands();
    ASSERT_EQ(c.operation(), 1) << c.name;
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND(10) type=0xA0 q=0x0000 len=1 good"})) << c.name;
    EXPECT_EQ(Lamp(), c.state) << c.name;
  }
  EXPECT_EQ(api::FlatbedTransLightSwitch(), 1);
  EXPECT_EQ(Status(), (StatusPair{}));
}

TEST_F(MaintenanceOnDevice, FailedLampCommandsGiveZeroWithTheStatusPair) {
  struct Case {
    const char* name;
    const char* fault;
    std::function<int()> operation;
  };
  // 0x5A is not a lamp state, so the check after the loop can tell whether a failed read wrote to
  // it.
  std::uint8_t state = 0x5A;
  const Case cases[] = {
      {"LampOn", "sense 1 send.0xA0 4 0x4400", [] { return api::LampOn(); }},
      {"LampOff", "sense 1 send.0xA0 4 0x4400", [] { return api::LampOff(); }},
      {"LampDim", "sense 1 send.0xA0 4 0x4400", [] { return api::LampDim(); }},
      {"GetLightStatus", "sense 1 read.0xA0 4 0x4400", [&] { return api::GetLightStatus(&state); }},
      {"SetPowerSaveTime", "sense 1 send.0xA2 4 0x4400", [] { return api::SetPowerSaveTime(15); }},
      {"ReadLearningStatus", "sense 1 read.0xAA 4 0x4400", [&] { return api::ReadLearningStatus(1, &state); }},
  };
  for (const Case& c : cases) {
    // Without this reset, the status pair of the previous case would satisfy the check below even
    // if this operation set none.
    Driver().SetStatus({});
    Control(c.fault);
    EXPECT_EQ(c.operation(), 0) << c.name;
    EXPECT_NE(Status(), (StatusPair{})) << c.name;
    // A failure must give the device lock back, or later operations would have to wait for it.
    EXPECT_FALSE(Driver().current_io->LockHeld()) << c.name;
  }
  EXPECT_EQ(state, 0x5A) << "a failed read leaves the caller's byte alone";
  // Missing outputs are refused before anything is sent.
  ClearCommands();
  EXPECT_EQ(api::GetLightStatus(nullptr), 0);
  EXPECT_EQ(Status(), (StatusPair{151, 2005}));
  EXPECT_EQ(api::IsCalibrationDataFileExist(nullptr), 0);
  EXPECT_EQ(api::ReadLearningStatus(4, nullptr), 0);
  EXPECT_EQ(api::SendLearningStatus(4, nullptr), 0);
  // One check covers all four refusals above, as the trace was cleared just before them.
  EXPECT_TRUE(Commands().empty());
}

TEST_F(MaintenanceOnDevice, PowerTimesGoOutBigEndianAndTheDeviceKeepsThem) {
  struct Case {
    const char* name;
    int (*operation)(std::uint16_t);
    std::uint16_t minutes;
    const char* command;
    std::size_t nvm_offset;
  };
  // The first two cases share one NVM offset but use different values, so the second cannot pass
  // on what the first stored. 0x0102 has two different bytes and would read back as 0x0201 if
  // their order were lost.
  const Case cases[] = {
      {"SetPowerSaveTime", api::SetPowerSaveTime, 15, "SEND(10) type=0xA2 q=0x0000 len=2 good", nvm_offset::kPowerSavingTime},
      {"SetPowerSavingTime", api::SetPowerSavingTime, 0x0102, "SEND(10) type=0xA2 q=0x0000 len=2 good",
       nvm_offset::kPowerSavingTime},
      {"SendPowerOffTime", api::SendPowerOffTime, 240, "SEND(10) type=0xA9 q=0x0000 len=2 good", nvm_offset::kPowerOffTime},
  };
  for (const Case& c : cases) {
    ClearCommands();
    ASSERT_EQ(c.operation(c.minutes), 1) << c.name;
    EXPECT_EQ(Commands(), (std::vector<std::string>{c.command})) << c.name;
    // The NVM is read only after the trace has been compared, so this read cannot appear among the
    // expected commands.
    NvmRecord record{};
    ASSERT_EQ(api::ReadNVMData(record.data()), 1);
    EXPECT_EQ(NvmWord(record, c.nvm_offset), c.minutes) << c.name;
  }
}

TEST_F(MaintenanceOnDevice, ClockAndTestScanAreSkippedOnThisModel) {
  // Nine 32-bit words are the 36 bytes that ScanToTestCommand's contract names.
  std::uint32_t command[9] = {};
  std::uint8_t data[8] = {};
  // A skipped operation counts as a success: it returns 1, leaves the status pair at its default
  // and sends no READ(10) or SEND(10).
  EXPECT_EQ(api::SendDateTime(), 1);
  EXPECT_EQ(api::ScanToTestCommand(command), 1);
  EXPECT_EQ(api::ReadScanToTestData(sizeof data, data), 1);
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(Status(), (StatusPair{}));
}

TEST_F(MaintenanceOnDevice, LearningStatusRoundTrip) {
  // Seven distinct bytes, an odd count, would show any swapping or rounding of the length.
  const Bytes sent = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(api::SendLearningStatus(static_cast<std::uint32_t>(sent.size()), sent.data()), 1);
  Bytes back(sent.size());
  ASSERT_EQ(api::ReadLearningStatus(static_cast<std::uint32_t>(back.size()), back.data()), 1);
  EXPECT_EQ(back, sent);
  // No clear is needed in this test, since SetUp ends with one and these two transfers are all
  // that follows.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND(10) type=0xAA q=0x0000 len=7 good",
                                                  "READ(10) type=0xAA q=0x0000 len=7 good"}));
}

TEST_F(MaintenanceOnDevice, CalibrationFlagsFollowTheStatusPoll) {
  std::uint16_t reset = 0;
  // Starting from 0xEE shows that the call really writes the 0 expected below.
  std::uint8_t exists = 0xEE;
  ASSERT_EQ(api::IsCalibrationDataFileExist(&exists), 1);
  EXPECT_EQ(exists, 0) << "no calibration stored yet";
  ASSERT_EQ(api::ResetCalibrationData(&reset), 1);
  EXPECT_EQ(reset, 1);
  // Nothing has calibrated since the reset: DoCalibrationData asks for it.
  EXPECT_EQ(api::DoCalibrationData(), 0);
  // The refused call leaves this pair in the driver's status; the calls that follow are judged by
  // their return values.
  EXPECT_EQ(Status(), (StatusPair{254, 3011}));
  Control("paper 1 1");  // the calibration sheet
  ClearCommands();
  // The next status query runs the calibration poll.
  std::int32_t code = -1;
  // The reset only marks calibration as wanted. This status query does the exchange, a SEND of
  // type 0x60 followed by a READ of type 0x6D, and from then on DoCalibrationData succeeds and the
  // exists flag reads 1.
  ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND(10) type=0x60 q=0x0A0D len=4 good",
                                                  "READ(10) type=0x6D q=0x0A0D len=4 good"}));
  EXPECT_EQ(api::DoCalibrationData(), 1);
  ASSERT_EQ(api::IsCalibrationDataFileExist(&exists), 1);
  EXPECT_EQ(exists, 1);
  // The result pointer is optional: with null the reset still takes effect, as the next call shows
  // by failing again.
  ASSERT_EQ(api::ResetCalibrationData(nullptr), 1);
  EXPECT_EQ(api::DoCalibrationData(), 0);
}

TEST_F(MaintenanceOnDevice, ShadingParametersAndOffsetReachTheDevice) {
  std::array<std::uint8_t, 32> record{};
  record[0] = 0x34;
  record[1] = 0x12;
  record[16] = 2;
  record[17] = 5;
  const std::int32_t offset = -5;
  std::memcpy(record.data() + 8, &offset, 4);
  // Hands over the record that ShadingCalibration builds both its blocks from, so it has to come
  // first; the trace is cleared afterwards to leave only the calibration's own sends.
  ASSERT_EQ(api::SendRawDataControl(record.data()), 1);
  ASSERT_FALSE(Driver().raw_data_control_mode) << "this model has no raw-data routing";
  ClearCommands();
  ASSERT_EQ(api::ShadingCalibration(9), 1) << Status().error_code;
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND(10) type=0x93 q=0x0000 len=16 good",
                                                  "SEND(10) type=0x88 q=0x0000 len=8 good"}));
  // ShadingParameters copies the record's 0x34 0x12 unchanged, but the device holds 0x12 0x34, so
  // the first 16-bit word is swapped between building the block and sending it. The 9 is the mode
  // argument, and kind 5 passes through as is.
  EXPECT_EQ(DeviceBlock(0x93, 0, 16), (Bytes{0x12, 0x34, 0, 0, 0, 0, 0, 0, 2, 9, 1, 5, 0, 0, 0, 0}));
  EXPECT_EQ(DeviceBlock(0x88, 0, 8), (Bytes{0, 0, 0x80, 0x00, 0x05, 0, 0, 0}));
  // An offset the field cannot hold is refused with nothing sent.
  const std::int32_t too_far = 0x800000;
  std::memcpy(record.data() + 8, &too_far, 4);
  // Storing the record succeeds even with this offset; the refusal comes from ShadingCalibration.
  ASSERT_EQ(api::SendRawDataControl(record.data()), 1);
  ClearCommands();
  EXPECT_EQ(api::ShadingCalibration(9), 0);
  EXPECT_EQ(Status(), (StatusPair{151, 2005}));
  // The parameter block would have been valid by itself, so an empty trace shows that the offset
  // is checked before either block goes out.
  EXPECT_TRUE(Commands().empty());
}

}  // namespace
}  // namespace oem::testing
