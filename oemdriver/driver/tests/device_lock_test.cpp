// The device lock between two threads of this process and another process:
// a thread that does not hold the lock waits for it like another process
// does, sends nothing while the holder is mid-exchange, and never gives back
// a hold that is not its own; the calls of the holding thread enter again
// freely, and a job's hold belongs to the job, not to a thread. The status
// pair between threads is the device's: every thread reads the last failure
// any thread's call had.
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "emulator/core/bus.h"
#include "oemdriver/command/asic_io.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/tests/driver_test_support.h"
#include "oemdriver/driver/tests/lock_contender_client.h"
#include "oemdriver/maintenance/maintenance_api.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"

namespace oem::testing {
namespace {

constexpr std::uint32_t kLockWaitMs = 400;

// What the status queries answer on the calling thread.
struct Answer {
  std::int32_t code = -1;
  std::uint8_t status = 0xEE;
};

Answer Ask() {
  Answer answer;
  EXPECT_EQ(api::GetLastStatusCode(&answer.code), 1);
  EXPECT_EQ(api::GetScannerStatus(&answer.status), 1);
  return answer;
}

// Runs `step` on a new thread of its own and waits for it to end.
template <class Step>
auto OnNewThread(Step step) {
  std::packaged_task<decltype(step())()> task(std::move(step));
  auto result = task.get_future();
  std::thread(std::move(task)).join();
  return result.get();
}

// One lamp-state query, a device call.
int LampCall() {
  std::uint8_t lamp = 0;
  return api::GetLightStatus(&lamp);
}

class DeviceLock : public BridgeDeviceTest {
 protected:
  void SetUp() override {
    BridgeDeviceTest::SetUp();
    ResetDriverState();
    ASSERT_EQ(api::InitializeDriver(), 1);
    ASSERT_EQ(api::InitializeScanner(), 1) << Driver().Status().error_code;
    IoTimings timings = Io().Timings();
    timings.lock_wait_ms = kLockWaitMs;
    Io().SetTimings(timings);
  }
  void TearDown() override {
    ResetDriverState();
    CloseDebugLog();
    BridgeDeviceTest::TearDown();
  }
  IoObject& Io() { return *Driver().current_io; }
  CAsicIO& Asic() { return dynamic_cast<CAsicIO&>(Io()); }

  // A thread of this process starts a lamp-state query whose data phase
  // hangs for two seconds, and is left holding the lock mid-exchange. The
  // device's silence ends the holder's query with the system error (a call
  // that ran into the time-out is not sent again).
  std::thread StartHungHolder(std::int32_t& code) {
    Asic().Transport().DeviceTimeOutSet(Asic().DeviceHandle(), 2);
    Driver().SetStatusFromCode(kErrorWarmUp);
    Control("trace 1 clear");
    Control("hang getdata 1 1");
    // The holder asks about the warm-up itself, and hangs in the lamp read.
    std::thread holder([&code] {
      Driver().SetStatusFromCode(kErrorWarmUp);
      api::GetLastStatusCode(&code);
    });
    Control("wait-blocked 1 5000");
    return holder;
  }
  std::size_t LampReads() {
    const std::string trace = Control("trace 1");
    std::size_t count = 0;
    for (std::size_t at = trace.find("type=0xA0"); at != std::string::npos; at = trace.find("type=0xA0", at + 1)) {
      ++count;
    }
    return count;
  }
  // A call's failure on the device, on a thread of its own: the pair it left.
  StatusPair FailALampCallOnNewThread() {
    return OnNewThread([this] {
      // Every data phase fails, retries too, until the fault is taken away.
      Control("fail getdata 1 1 1000");
      EXPECT_EQ(LampCall(), 0);
      Control("clear-faults");
      return Driver().Status();
    });
  }
};

TEST_F(DeviceLock, SecondThreadWaitsForTheHolderThenFailsBusyAndSendsNothing) {
  std::int32_t first = -1;
  std::thread holder = StartHungHolder(first);
  EXPECT_TRUE(Io().LockHeld());
  EXPECT_FALSE(Io().OwnsLock());

  const auto start = std::chrono::steady_clock::now();
  std::int32_t second = -1;
  ASSERT_EQ(api::GetLastStatusCode(&second), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLockWaitMs - 50));
  EXPECT_EQ(second, 2000);
  // The waiter gave back nothing: the holder still has the lock.
  EXPECT_TRUE(Io().LockHeld());

  holder.join();
  EXPECT_EQ(first, kErrorSystem) << "the holder's own query ends as the device's silence says";
  EXPECT_FALSE(Io().LockHeld());
  EXPECT_EQ(LampReads(), 1u);
}

TEST_F(DeviceLock, AnotherProcessGetsInOnlyWhenTheHolderGivesItBackOnce) {
  Contender other(Asic().DeviceRecord().LockName());
  ASSERT_EQ(other.ReadLine(), "opened");
  std::int32_t first = -1;
  std::thread holder = StartHungHolder(first);
  EXPECT_EQ(other.Ask("take 200"), "busy");
  // A second thread's failed wait must not let the other process in.
  std::int32_t second = -1;
  ASSERT_EQ(api::GetLastStatusCode(&second), 1);
  EXPECT_EQ(second, 2000);
  EXPECT_EQ(other.Ask("take 0"), "busy");

  holder.join();
  EXPECT_EQ(first, kErrorSystem);
  // Given back once: the other process takes it, and nobody else can.
  EXPECT_EQ(other.Ask("take 0"), "took");
  EXPECT_EQ(other.Ask("take 0"), "busy");
  Driver().SetStatusFromCode(kErrorWarmUp);
  std::int32_t code = -1;
  ASSERT_EQ(api::GetLastStatusCode(&code), 1);
  EXPECT_EQ(code, 2000);
  EXPECT_EQ(other.Ask("give"), "given");
  Driver().SetStatusFromCode(kErrorWarmUp);
  ASSERT_EQ(api::GetLastStatusCode(&code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(LampReads(), 2u);
}

TEST_F(DeviceLock, TheHoldingThreadEntersAgainAndOnlyItsLastEndGivesItBack) {
  IoObject& io = Io();
  ASSERT_TRUE(static_cast<bool>(io.IoLockStart()));
  ASSERT_TRUE(static_cast<bool>(io.IoLockStart()));
  // A command of the holder's own inside its hold.
  ButtonRecord buttons{};
  EXPECT_TRUE(io.GetButtonStatus(buttons));
  io.IoLockEnd();
  EXPECT_TRUE(io.OwnsLock());

  bool other_took = true;
  LockResult other;
  io.SetErrorCode(2013);
  std::thread([&] {
    other = io.IoLockStart();
    other_took = static_cast<bool>(other);
    // Not its hold: nothing is given back.
    io.IoLockEnd();
  }).join();
  EXPECT_FALSE(other_took);
  EXPECT_EQ(other.code, 2000u);
  EXPECT_EQ(io.GetErrorCode(), 2013u) << "the holder's error word is the holder's";
  EXPECT_TRUE(io.OwnsLock());

  io.IoLockEnd();
  EXPECT_FALSE(io.LockHeld());
  std::thread([&] {
    other_took = static_cast<bool>(io.IoLockStart());
    if (other_took) io.IoLockEnd();
  }).join();
  EXPECT_TRUE(other_took);
  EXPECT_FALSE(io.LockHeld());
}

// A job's hold belongs to no thread: no call enters it, not even one on the
// thread that took it, and whichever thread ends the job gives it back once.
TEST_F(DeviceLock, AJobsHoldIsEnteredByNoCallAndEndedByAnyThread) {
  IoObject& io = Io();
  Contender other(Asic().DeviceRecord().LockName());
  ASSERT_EQ(other.ReadLine(), "opened");
  ASSERT_TRUE(static_cast<bool>(io.IoJobLockStart()));
  EXPECT_TRUE(io.JobHoldsLock());
  EXPECT_FALSE(io.OwnsLock());

  // A call on the job's own thread waits and fails busy, and its end gives
  // back nothing.
  const LockResult own = io.IoLockStart();
  EXPECT_EQ(own.code, 2000u);
  io.IoLockEnd();
  EXPECT_TRUE(io.JobHoldsLock());
  EXPECT_EQ(other.Ask("take 0"), "busy");

  // Another thread ends the job: the scanner is free for every process.
  std::thread([&] { io.IoJobLockEnd(); }).join();
  EXPECT_FALSE(io.LockHeld());
  EXPECT_EQ(other.Ask("take 0"), "took");
  io.IoJobLockEnd();
  EXPECT_EQ(other.Ask("take 0"), "busy") << "ended once, given back once";
  EXPECT_EQ(other.Ask("give"), "given");

  // Either thread takes it again.
  ASSERT_TRUE(static_cast<bool>(io.IoLockStart()));
  io.IoLockEnd();
  bool took = false;
  std::thread([&] {
    took = static_cast<bool>(io.IoLockStart());
    if (took) io.IoLockEnd();
  }).join();
  EXPECT_TRUE(took);
  EXPECT_FALSE(io.LockHeld());
}

TEST_F(DeviceLock, EveryThreadReadsTheDevicesLastFailureWhateverItsOwnCallsDid) {
  // A thread whose own call went well asks only after the other's failure.
  std::promise<int> called;
  std::promise<void> failed;
  Answer caller_answer;
  std::thread caller([&called, ready = failed.get_future(), &caller_answer]() mutable {
    called.set_value(LampCall());
    ready.wait();
    caller_answer = Ask();
  });
  const int caller_result = called.get_future().get();
  const StatusPair failure = FailALampCallOnNewThread();
  failed.set_value();
  caller.join();
  EXPECT_EQ(caller_result, 1);
  ASSERT_NE(failure.error_code, 0);
  ASSERT_NE(failure.status, 0);

  const struct {
    const char* who;
    Answer answer;
  } answers[] = {
      {"a thread without calls", OnNewThread(Ask)},
      {"a caller whose own call went well", caller_answer},
      {"this thread, whose own calls went well", Ask()},
      {"a thread whose call went well after the failure", OnNewThread([] {
         EXPECT_EQ(LampCall(), 1);
         return Ask();
       })},
      {"a thread that asks twice", OnNewThread([] {
         Ask();
         return Ask();
       })},
  };
  for (const auto& [who, answer] : answers) {
    EXPECT_EQ(answer.code, failure.error_code) << who << ": the device's last failure, not OK";
    EXPECT_EQ(answer.status, static_cast<std::uint8_t>(failure.status)) << who;
  }

  // A later failure on any thread overwrites it for every thread.
  const StatusPair busy = StatusPairFor(kErrorDriverBusy);
  OnNewThread([&] { Driver().SetStatus(busy); });
  EXPECT_EQ(Ask().code, busy.error_code);
  EXPECT_EQ(OnNewThread(Ask).status, static_cast<std::uint8_t>(busy.status));

  // An initialisation on any thread clears it for every thread.
  EXPECT_EQ(OnNewThread([] { return api::InitializeScanner(); }), 1);
  EXPECT_EQ(Ask().code, 0);
  EXPECT_EQ(OnNewThread(Ask).code, 0);
}

TEST_F(DeviceLock, AQueryResolvesTheDevicesWarmUpForEveryThreadAndALaterFailureStays) {
  Control("trace 1 clear");
  // A call left the warm-up condition on the device.
  OnNewThread([] { Driver().SetStatusFromCode(kErrorWarmUp); });
  std::promise<Answer> resolved;
  std::promise<void> failed;
  Answer later;
  std::thread asker([&resolved, ready = failed.get_future(), &later]() mutable {
    resolved.set_value(Ask());
    ready.wait();
    later = Ask();
  });
  const Answer first = resolved.get_future().get();
  const Answer elsewhere = Ask();
  const std::size_t reads_after_resolving = LampReads();
  const StatusPair failure = FailALampCallOnNewThread();
  failed.set_value();
  asker.join();
  EXPECT_EQ(first.code, 0) << "the lamp is ready: the condition is over";
  EXPECT_EQ(elsewhere.code, 0) << "over for every thread";
  EXPECT_EQ(reads_after_resolving, 1u) << "resolved once, on the device";
  EXPECT_EQ(OnNewThread(Ask).code, failure.error_code);
  EXPECT_EQ(later.code, failure.error_code) << "the asker reads the device's later failure";
  EXPECT_EQ(Ask().code, failure.error_code);
}

}  // namespace
}  // namespace oem::testing
