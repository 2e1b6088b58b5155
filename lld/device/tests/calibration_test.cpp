// Calibration on its own thread against the fake OEM library: target wait,
// passes, failures, cancel, and the run's end at unlock, close and
// destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lld/device/maintenance_xml.h"
#include "lld/device/tests/maintenance_fixture.h"
#include "lld/oem/tavrium_oem.h"
#include "lld/plugin/adapter_dispatch.h"

namespace lld {
namespace {

using testing::MaintenanceDevice;
using testing::StatusPoll;

// ScannerCapability5 bit 0x40000000: the scanner needs calibrating.
constexpr const char* kNeedsCalibration = "AbilityBytes 114 0 0 0 0x40\n";

class Calibration : public testing::MaintenanceFixture {};

TEST_F(Calibration, RunsToTheirEnd) {
  struct Case {
    const char* name;
    std::string script;
    std::uint32_t code;
    LLDError error;
    std::size_t passes;
  };
  const Case cases[] = {
      {"target present, one pass", "", kCalComplete, LLD_OK, 1},
      {"no passes", "CalibrationPasses 0\n", kCalComplete, LLD_OK, 0},
      {"two passes", "CalibrationPasses 2\n", kCalComplete, LLD_OK, 2},
      {"target placed later", "ADFStatusSequence 0 0 0 1\n", kCalComplete, LLD_OK, 1},
      {"first pass fails", "DoCalibrationData 0\nStatusCode 7\n", kCalCompleteWithError, LLD_ERR_CALIBRATION, 1},
      {"second pass fails", "CalibrationPasses 2\nDoCalibrationData 1 0\nStatusCode 7\n", kCalCompleteWithError,
       LLD_ERR_CALIBRATION, 2},
      // The failed data call whose status query reports no error is a pass
      // that ran inside the query.
      {"pass run by the status query", "DoCalibrationData 0\nStatusCode 0\n", kCalComplete, LLD_OK, 1},
      {"reset fails", "ResetCalibrationData 0\nStatusCode 7\n", kCalCompleteWithError, LLD_ERR_CALIBRATION, 0},
      {"feeder status fails", "GetADFStatus 0\nStatusCode 3\n", kCalCompleteWithError, LLD_ERR_CONNECT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(kNeedsCalibration + c.script);
    {
      MaintenanceDevice device;
      OpenAndLock(device);
      TakeLog();
      std::string start;
      ASSERT_EQ(Start(device, &start), LLD_OK);
      EXPECT_EQ(start.rfind("<MRVMaintenanceStatus Code=\"2\"><CancelAbility>On</CancelAbility>", 0), 0u);
      EXPECT_EQ(device.GetStatusValue(), kStatusCalibrating);
      const StatusPoll end = PollUntilEnded(device);
      EXPECT_EQ(end.result, LLD_OK);
      EXPECT_EQ(end.size, 4u);
      EXPECT_EQ(end.code, c.code);
      // The poll that reports the end joins the thread.
      EXPECT_FALSE(device.HasCalibrationThread());
      EXPECT_EQ(device.GetStatusValue(), kStatusLocked);
      if (c.code == kCalCompleteWithError) {
        EXPECT_NE(end.xml.find("<ErrorCode>" + std::to_string(c.error) + "</ErrorCode>"), std::string::npos)
            << end.xml;
        EXPECT_NE(end.xml.find("<ErrorDescription>" + device.GetLastErrorString(c.error) + "</ErrorDescription>"),
                  std::string::npos);
        EXPECT_NE(end.xml.find("<ErrMessageText>"), std::string::npos);
      }
      EXPECT_EQ(Calls(TakeLog(), "DoCalibrationData").size(), c.passes);
      // Later polls tell whether this session calibrated the scanner.
      const StatusPoll after = Poll(device);
      EXPECT_EQ(after.result, LLD_OK);
      EXPECT_EQ(after.code, c.code == kCalComplete ? kCalCalibrated : kCalNotCalibrated);
      EXPECT_EQ(device.GetStatusValue(), kStatusLocked);
    }
    TakeLog();
  }
}

TEST_F(Calibration, ScannerThatNeedsNoCalibrationReportsCalibrated) {
  MaintenanceDevice device;
  OpenAndLock(device);
  const StatusPoll poll = Poll(device);
  EXPECT_EQ(poll.result, LLD_OK);
  EXPECT_EQ(poll.code, kCalCalibrated);
  EXPECT_EQ(poll.xml,
            "<MRVMaintenanceStatus Code=\"1\">\n<Status>Calibrated</Status>\n"
            "<StatusText>Calibrated</StatusText>\n</MRVMaintenanceStatus>");
}

TEST_F(Calibration, ProgressOfTheRunningPass) {
  MakeGate();
  WriteScript(std::string(kNeedsCalibration) + "CalibrationPasses 2\nBlockIn DoCalibrationData\n");
  MaintenanceDevice device;
  OpenAndLock(device);
  ASSERT_EQ(Start(device), LLD_OK);
  WaitEntered();
  StatusPoll poll = Poll(device);
  EXPECT_EQ(poll.code, kCalInProgress);
  EXPECT_NE(poll.xml.find("<Progress>0</Progress>"), std::string::npos) << poll.xml;
  OpenGate();
  WaitEntered();
  poll = Poll(device);
  EXPECT_EQ(poll.code, kCalInProgress);
  EXPECT_NE(poll.xml.find("<Progress>50</Progress>"), std::string::npos) << poll.xml;
  OpenGate();
  EXPECT_EQ(PollUntilEnded(device).code, kCalComplete);
}

TEST_F(Calibration, CancelWhileWaitingForTheTarget) {
  WriteScript(std::string(kNeedsCalibration) + "ADFStatus 0\n");
  MaintenanceDevice device;
  OpenAndLock(device);
  ASSERT_EQ(Start(device), LLD_OK);
  ASSERT_TRUE(PollUntil(device, kCalWaitingForTarget));
  const StatusPoll cancel = Poll(device, 1);
  EXPECT_EQ(cancel.result, LLD_OK);
  // The run may already have ended by the time the cancelling poll reads it.
  const StatusPoll end = cancel.code == kCalCanceled ? cancel : PollUntilEnded(device);
  EXPECT_EQ(end.code, kCalCanceled);
  EXPECT_EQ(device.GetStatusValue(), kStatusLocked);
  EXPECT_FALSE(device.HasCalibrationThread());
  EXPECT_TRUE(Calls(TakeLog(), "ResetCalibrationData").empty());
  EXPECT_EQ(Poll(device).code, kCalNotCalibrated);
  // A new run can start.
  WriteScript(kNeedsCalibration);
  EXPECT_EQ(Start(device), LLD_OK);
  const StatusPoll again = Poll(device, 1);
  EXPECT_EQ(again.result, LLD_OK);
  if (again.code != kCalCanceled) {
    EXPECT_EQ(PollUntilEnded(device).code, kCalCanceled);
  }
  EXPECT_EQ(device.GetStatusValue(), kStatusLocked);
}

// A cancel is honoured while the run waits for the target only: a pass
// under way completes.
TEST_F(Calibration, CancelDuringAPassIsNotHonoured) {
  MakeGate();
  WriteScript(std::string(kNeedsCalibration) + "BlockIn DoCalibrationData\n");
  MaintenanceDevice device;
  OpenAndLock(device);
  ASSERT_EQ(Start(device), LLD_OK);
  WaitEntered();
  EXPECT_EQ(Poll(device, 1).code, kCalInProgress);
  OpenGate();
  EXPECT_EQ(PollUntilEnded(device).code, kCalComplete);
}

TEST_F(Calibration, RefusedOutsideTheLockedState) {
  WriteScript(std::string(kNeedsCalibration) + "ADFStatus 0\n");
  MaintenanceDevice device;
  EXPECT_EQ(Start(device), LLD_ERR_WRONG_SEQUENCE);
  EXPECT_EQ(Poll(device).result, LLD_ERR_WRONG_SEQUENCE);
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  EXPECT_EQ(Start(device), LLD_ERR_WRONG_SEQUENCE);
  const StatusPoll open = Poll(device);
  EXPECT_EQ(open.result, LLD_ERR_WRONG_SEQUENCE);
  EXPECT_EQ(open.size, 0u);
  EXPECT_EQ(open.code, 0u);
  std::uint32_t wait = 0;
  std::size_t size = 0;
  ASSERT_EQ(device.DoControlCode(LLD_CC_LOCK_SCANNER, nullptr, nullptr, &wait, 4, nullptr, &size), LLD_OK);
  device.ForceStatus(kStatusScanning);
  EXPECT_EQ(Start(device), LLD_ERR_WRONG_SEQUENCE);
  device.ForceStatus(kStatusLocked);
  ASSERT_EQ(Start(device), LLD_OK);
  EXPECT_EQ(Start(device), LLD_ERR_WRONG_SEQUENCE);  // one run at a time
  // Other maintenance controls wait for the run's end.
  EXPECT_EQ(ValueControl(device, LLD_CC_EXEC_CONTROL, "//Item[@ID='Eject1']", 0), LLD_ERR_WRONG_SEQUENCE);
  EXPECT_EQ(ValueControl(device, LLD_CC_RESET_SCANNER_COUNTER, "/MRVScanner/ADFJamCount", 0),
            LLD_ERR_WRONG_SEQUENCE);
}

// Sizes and pointers are checked before anything is read or written.
TEST_F(Calibration, StatusArgumentsCheckedFirst) {
  MaintenanceDevice device;
  OpenAndLock(device);
  struct Case {
    const char* name;
    bool input;
    std::size_t inputSize;
    bool output;
    std::size_t capacity;
    bool sizePointer;
    bool xml;
  };
  const Case cases[] = {
      {"no output buffer", true, 4, false, 4, true, true},
      {"output of 3 bytes", true, 4, true, 3, true, true},
      {"no size", true, 4, true, 4, false, true},
      {"no XML", true, 4, true, 4, true, false},
      {"no input", false, 4, true, 4, true, true},
      {"input of 2 bytes", true, 2, true, 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t cancel = 0;
    std::uint8_t out[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    std::size_t size = c.capacity;
    platform::Bstr xml;
    const LLDError result =
        device.DoControlCode(LLD_CC_GET_CALIBRATION_STATUS, nullptr, c.xml ? xml.put() : nullptr,
                             c.input ? &cancel : nullptr, c.inputSize, c.output ? out : nullptr,
                             c.sizePointer ? &size : nullptr);
    EXPECT_EQ(result, LLD_ERR_INVALID_PARAMETER);
    if (c.capacity < 4) {
      EXPECT_EQ(out[0], 0xAA);  // nothing written into a short buffer
    }
    EXPECT_EQ(out[4], 0xAA);
    if (c.sizePointer) {
      EXPECT_EQ(size, 0u);
    }
    EXPECT_TRUE(xml.is_null());
  }
}

struct EndCase {
  const char* name;
  enum class How { kUnlock, kClose, kDestroy } how;
};

class CalibrationEnd : public testing::MaintenanceFixture, public ::testing::WithParamInterface<EndCase> {
 protected:
  // Another device of the process takes the scanner's lock with no wait.
  bool OtherDeviceLocks(std::uint32_t wait = 0) {
    MaintenanceDevice other;
    if (other.OpenScanner() != LLD_OK) return false;
    std::size_t size = 0;
    return other.DoControlCode(LLD_CC_LOCK_SCANNER, nullptr, nullptr, &wait, 4, nullptr, &size) == LLD_OK;
  }
};

// Unlock, close or destruction while the run waits for the target: the run
// ends before the lock is given back.
TEST_P(CalibrationEnd, WhileWaitingForTheTarget) {
  WriteScript(std::string(kNeedsCalibration) + "ADFStatus 0\n");
  auto device = std::make_unique<MaintenanceDevice>();
  OpenAndLock(*device);
  ASSERT_EQ(Start(*device), LLD_OK);
  ASSERT_TRUE(PollUntil(*device, kCalWaitingForTarget));
  EXPECT_FALSE(OtherDeviceLocks());
  switch (GetParam().how) {
    case EndCase::How::kUnlock:
      EXPECT_EQ(Control(*device, LLD_CC_UNLOCK_SCANNER), LLD_OK);
      EXPECT_EQ(device->GetStatusValue(), kStatusOpen);
      EXPECT_FALSE(device->HasCalibrationThread());
      break;
    case EndCase::How::kClose:
      EXPECT_EQ(device->CloseScanner(), LLD_OK);
      EXPECT_EQ(device->GetStatusValue(), kStatusClosed);
      EXPECT_FALSE(device->HasCalibrationThread());
      break;
    case EndCase::How::kDestroy:
      device.reset();
      break;
  }
  // The thread is gone: nothing calls the library on its behalf any more.
  TakeLog();
  EXPECT_TRUE(OtherDeviceLocks());
  EXPECT_TRUE(Calls(TakeLog(), "GetADFStatus").empty());
}

// The same while a pass is held inside the library: an unlock is refused
// (the scanner stays locked, the run goes on); a close or destruction lets
// the run keep the lock until it ends.
TEST_P(CalibrationEnd, WhileAPassIsInsideTheLibrary) {
  MakeGate();
  WriteScript(std::string(kNeedsCalibration) + "BlockIn DoCalibrationData\n");
  auto device = std::make_unique<MaintenanceDevice>();
  OpenAndLock(*device);
  ASSERT_EQ(Start(*device), LLD_OK);
  WaitEntered();
  switch (GetParam().how) {
    case EndCase::How::kUnlock:
      EXPECT_EQ(Control(*device, LLD_CC_UNLOCK_SCANNER), LLD_ERR_WRONG_SEQUENCE);
      EXPECT_EQ(device->GetStatusValue(), kStatusCalibrating);
      break;
    case EndCase::How::kClose:
      EXPECT_EQ(device->CloseScanner(), LLD_OK);
      EXPECT_EQ(device->GetStatusValue(), kStatusClosed);
      break;
    case EndCase::How::kDestroy:
      device.reset();
      break;
  }
  EXPECT_FALSE(OtherDeviceLocks());
  OpenGate();
  if (GetParam().how == EndCase::How::kUnlock) {
    EXPECT_EQ(PollUntilEnded(*device).code, kCalComplete);
    EXPECT_EQ(Control(*device, LLD_CC_UNLOCK_SCANNER), LLD_OK);
  }
  // The run gives the lock back as it ends.
  EXPECT_TRUE(OtherDeviceLocks(10000));
}

INSTANTIATE_TEST_SUITE_P(Ends, CalibrationEnd,
                         ::testing::Values(EndCase{"unlock", EndCase::How::kUnlock},
                                           EndCase{"close", EndCase::How::kClose},
                                           EndCase{"destroy", EndCase::How::kDestroy}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// Status polls and a sensor poll from two threads at once while the run
// goes on (each thread its own device: one call at a time per handle).
TEST_F(Calibration, PollsFromOtherThreadsWhileCalibrating) {
  WriteScript(std::string(kNeedsCalibration) + "ADFStatusSequence 0 0 0 0 0 0 0 0 0 0 1\nCalibrationPasses 2\n");
  MaintenanceDevice device;
  MaintenanceDevice poller;
  OpenAndLock(device);
  ASSERT_EQ(poller.OpenScanner(), LLD_OK);
  ASSERT_EQ(Start(device), LLD_OK);
  std::thread buttons([&] {
    for (int i = 0; i < 50; ++i) {
      platform::Bstr xml;
      std::size_t size = 0;
      EXPECT_EQ(poller.DoControlCode(LLD_CC_POLL_BUTTONS, nullptr, xml.put(), nullptr, 0, nullptr, &size), LLD_OK);
    }
  });
  std::vector<std::uint32_t> seen;
  EXPECT_EQ(PollUntilEnded(device, &seen).code, kCalComplete);
  buttons.join();
  // The codes only move forwards: started, waiting, in progress, complete.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
}

}  // namespace
}  // namespace lld

namespace lld {
namespace {

// Through the module, as the HAL calls it: one thread polls the calibration
// status while another unlocks the same handle. Calls on one handle never
// overlap (the second is refused as busy), and once the unlock answers the
// run is over and the scanner free.
class ModuleCalibration : public testing::MaintenanceFixture {
 protected:
  LLDError Call(LldHandle handle, std::uint32_t code, const void* in = nullptr, std::uint32_t inSize = 0,
                void* out = nullptr, std::uint32_t* outSize = nullptr, bool wantText = false) {
    platform::Bstr text;
    platform::Bstr error;
    m_Module.Control(handle, code, nullptr, wantText ? text.put() : nullptr, in, inSize, out, outSize, error.put());
    const std::string xml = error.to_utf8().value_or("");
    const std::size_t at = xml.find("<ErrorCode>");
    return at == std::string::npos ? -1 : std::stoi(xml.substr(at + 11));
  }
  LldHandle Open() {
    std::optional<platform::Bstr> path = platform::Bstr::from_utf8(testing::kDevicePath);
    LldHandle handle = 0;
    std::uint32_t size = sizeof handle;
    platform::Bstr error;
    m_Module.Control(0, LLD_CC_OPEN_DEVICE, path->get(), nullptr, nullptr, 0, &handle, &size, error.put());
    return handle;
  }
  CAdapterModule m_Module;
};

TEST_F(ModuleCalibration, UnlockFromAnotherThreadWhilePolling) {
  WriteScript(std::string(kNeedsCalibration) + "ADFStatus 0\n");
  const LldHandle handle = Open();
  ASSERT_NE(handle, 0u);
  const std::uint32_t wait = 0;
  ASSERT_EQ(Call(handle, LLD_CC_LOCK_SCANNER, &wait, 4), LLD_OK);
  ASSERT_EQ(Call(handle, LLD_CC_START_CALIBRATION, nullptr, 0, nullptr, nullptr, true), LLD_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::atomic<int> polls{0};
  std::thread poller([&] {
    while (!stop.load()) {
      std::uint32_t cancel = 0;
      std::uint32_t code = 0;
      std::uint32_t size = 4;
      const LLDError result =
          Call(handle, LLD_CC_GET_CALIBRATION_STATUS, &cancel, 4, &code, &size, true);
      // Calibrating, refused while the unlock runs, or unlocked already.
      if (result != LLD_OK && result != LLD_ERR_IN_USE && result != LLD_ERR_WRONG_SEQUENCE) ++unexpected;
      if (result == LLD_OK && code != kCalStarted && code != kCalWaitingForTarget) ++unexpected;
      ++polls;
    }
  });
  while (polls.load() < 20) std::this_thread::yield();
  LLDError unlocked = LLD_ERR_IN_USE;
  while (unlocked == LLD_ERR_IN_USE) unlocked = Call(handle, LLD_CC_UNLOCK_SCANNER);
  EXPECT_EQ(unlocked, LLD_OK);
  stop.store(true);
  poller.join();
  EXPECT_EQ(unexpected.load(), 0);
  std::uint32_t status = 99;
  std::uint32_t size = 4;
  LLDError result = LLD_ERR_IN_USE;
  while (result == LLD_ERR_IN_USE) result = Call(handle, LLD_CC_GET_STATUS, nullptr, 0, &status, &size);
  EXPECT_EQ(status, kStatusOpen);
  // Nothing calls the library for the run any more, and the scanner is free.
  TakeLog();
  const LldHandle other = Open();
  EXPECT_EQ(Call(other, LLD_CC_LOCK_SCANNER, &wait, 4), LLD_OK);
  EXPECT_TRUE(Calls(TakeLog(), "GetADFStatus").empty());
  EXPECT_EQ(Call(other, LLD_CC_CLOSE_DEVICE), LLD_OK);
  EXPECT_EQ(Call(handle, LLD_CC_CLOSE_DEVICE), LLD_OK);
}

}  // namespace
}  // namespace lld
