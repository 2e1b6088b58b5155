// The status queries against a scripted device: the status and message
// pairs, and the warm-up and calibration conditions resolved with the device.
#include "oemdriver/command/command_block.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/tests/driver_test_support.h"

namespace oem::testing {
namespace {

// Runs the driver's status queries against a state set by hand and, where a condition needs the
// device, against a scripted one that answers from a queue. A typical test stores a status pair or
// an error code, queues answers in the order the query will use them, makes the call, then checks
// the code handed out, the pair left behind and the commands received. Code and pair are checked
// apart because they need not agree after a query.
class StatusQueries : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Driver().poll_timings.calibration_pause_ms = 1;
  }
};

TEST_F(StatusQueries, StatusNumberOrMessageStatus) {
  // A value no check expects, so that a call that succeeds without writing would show.
  std::uint8_t status = 0xEE;
  Driver().SetMessage({187, 3101});
  ASSERT_EQ(api::GetScannerStatus(&status), 1);
  EXPECT_EQ(status, 187);
  Driver().SetStatus({150, 2000});
  ASSERT_EQ(api::GetScannerStatus(&status), 1);
  EXPECT_EQ(status, 150);
  std::int32_t code = 0;
  ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
  EXPECT_EQ(code, 2000);
  // With the status pair empty the code comes from the message pair set at the top, which the
  // earlier SetStatus left in place.
  Driver().SetStatus({});
  ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
  EXPECT_EQ(code, 3101);
}

TEST_F(StatusQueries, NullOutputsAreRefusedAndChangeNothing) {
  Driver().SetStatus({150, 2000});
  EXPECT_EQ(api::GetScannerStatus(nullptr), 0);
  EXPECT_EQ(api::GetScannerStatusEx(nullptr), 0);
  EXPECT_EQ(api::GetLastStatusCode(nullptr), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{150, 2000}));
}

TEST_F(StatusQueries, WarmUpResolvedByTheLampState) {
  struct Case {
    std::uint8_t lamp;
    std::int32_t output;
    // Can differ from what the caller gets: a lamp byte of 2 hands out -2000 but keeps 2009
    // stored, so the next query still finds the warm-up condition.
    StatusPair after;
  };
  const Case cases[] = {
      {1, 0, {}},                // ready: the condition is over
      {2, -2000, {164, 2009}},   // still warming
      {0, 2009, {164, 2009}},    // any other state: the condition stands
      {7, 2009, {164, 2009}},
  };
  for (const Case& c : cases) {
    ScriptedIo& io = InstallScriptedDevice();
    Driver().SetStatus({164, 2009});
    io.answers.push_back({.fill = c.lamp});
    std::int32_t code = 12345;
    ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
    EXPECT_EQ(code, c.output) << int(c.lamp);
    EXPECT_EQ(Driver().Status(), c.after) << int(c.lamp);
    ASSERT_EQ(io.exchanges.size(), 1u);
    EXPECT_EQ(io.exchanges[0].command[0], scsi_opcode::kRead10);
    EXPECT_EQ(io.exchanges[0].command[2], 0xA0);
    EXPECT_FALSE(io.LockHeld());
  }
}

TEST_F(StatusQueries, FailedLampReadReportsTheNewFailure) {
  ScriptedIo& io = InstallScriptedDevice();
  Driver().SetStatus({164, 2009});
  // The read fails with 2023. The query still returns 1, since it has a code to report, and the
  // new failure replaces the warm-up pair.
  io.answers.push_back({.code = 2023});
  std::int32_t code = 0;
  ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
  EXPECT_EQ(code, 2023);
  EXPECT_EQ(Driver().Status(), (StatusPair{250, 2023}));
  EXPECT_FALSE(io.LockHeld());
}

TEST_F(StatusQueries, WarmUpWithoutADeviceIsNotFound) {
  Driver().SetStatus({164, 2009});
  std::int32_t code = 0;
  ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
  EXPECT_EQ(code, 2019);
  EXPECT_EQ(Driver().Status(), (StatusPair{129, 2019}));
}

TEST_F(StatusQueries, CalibrationPollStartsThenReadsUntilIdle) {
  ScriptedIo& io = InstallScriptedDevice();
  Driver().SetStatusFromCode(kErrorCalibrating);
  // The first answer serves the start command and the other three the reads: 1 and 1 keep the poll
  // going, 0 ends it, which makes the four exchanges counted below.
  io.answers = {{}, {.fill = 1}, {.fill = 1}, {.fill = 0}};
  std::int32_t code = -1;
  ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{}));
  EXPECT_TRUE(Driver().CalibrationPollStarted);
  EXPECT_TRUE(Driver().CalibrationDone);
  ASSERT_EQ(io.exchanges.size(), 4u);
  EXPECT_EQ(io.exchanges[0].command[0], scsi_opcode::kSend10);
  EXPECT_EQ(io.exchanges[0].command[2], 0x60);
  EXPECT_EQ(io.exchanges[0].sent, std::vector<std::uint8_t>(4, 0));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(io.exchanges[i].command[2], 0x6D);
  EXPECT_FALSE(io.LockHeld());

  // Once started, a later poll only reads.
  io.exchanges.clear();
  // CalibrationPollStarted is still set from the first query, so no start command goes out and the
  // single exchange is a read.
  Driver().SetStatusFromCode(kErrorCalibrating);
  ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
  ASSERT_EQ(io.exchanges.size(), 1u);
  EXPECT_EQ(io.exchanges[0].command[2], 0x6D);
}

TEST_F(StatusQueries, FailingCalibrationReadReportsItsFailure) {
  ScriptedIo& io = InstallScriptedDevice();
  Driver().SetStatusFromCode(kErrorCalibrating);
  io.answers = {{}, {.fill = 1}, {.code = 2004}};
  std::int32_t code = 0;
  ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
  EXPECT_EQ(code, 2004);
  EXPECT_EQ(Driver().Status(), (StatusPair{155, 2004}));
  EXPECT_FALSE(Driver().CalibrationDone);
  EXPECT_FALSE(io.LockHeld());
}

TEST_F(StatusQueries, CalibrationThatNeverEndsIsAFailedCalibration) {
  ScriptedIo& io = InstallScriptedDevice();
  Driver().poll_timings.calibration_limit_ms = 20;
  Driver().SetStatusFromCode(kErrorCalibrating);
  io.answers.push_back({});
  // Far more busy answers than 20 ms of polling should use up, so that the time limit ends the
  // poll and not the queue.
  for (int i = 0; i < 100000; ++i) io.answers.push_back({.fill = 1});
  std::int32_t code = 0;
  ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
  EXPECT_EQ(code, 2020);
  EXPECT_EQ(Driver().Status(), (StatusPair{7, 2020}));
  EXPECT_FALSE(io.LockHeld());
}

TEST_F(StatusQueries, LastStatusCodeResolvesTwice) {
  ScriptedIo& io = InstallScriptedDevice();
  Driver().SetStatus({164, 2009});
  // The first lamp read itself reports warm-up; the second finds it ready.
  io.answers = {{.code = 2009}, {.fill = 1}};
  std::int32_t code = -1;
  ASSERT_EQ(api::GetLastStatusCode(&code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{}));
  EXPECT_EQ(io.exchanges.size(), 2u);
}

TEST_F(StatusQueries, OtherCodesPassUnchanged) {
  // A device is installed only to show that a code outside the two resolved conditions sends it no
  // command.
  ScriptedIo& io = InstallScriptedDevice();
  Driver().SetStatus({103, 3305});
  std::int32_t code = 0;
  ASSERT_EQ(api::GetLastStatusCode(&code), 1);
  EXPECT_EQ(code, 3305);
  EXPECT_TRUE(io.exchanges.empty());
}

}  // namespace
}  // namespace oem::testing
