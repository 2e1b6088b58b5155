// HandlerEx and the service thread's loop, with real threads and queues.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "monitor/monitor_service.h"
#include "monitor/tests/fake_machine.h"
#include "platform/devices/device_broadcast.h"
#include "platform/sync/message_queue.h"
#include "platform/testing/temp_machine_root.h"

namespace monitor {
namespace {

using namespace platform;
using testing::FakeMachine;

// Exercises the service's control handler directly and its message loop on a second thread. Device
// events enter through HandlerEx as encoded broadcast records, become a posted message and a
// pending mark, and make the loop call the sweep callback, which the fixtures count. The handler
// tests register the test thread itself as the loop thread so that Drain can read what was posted.
// The loop tests hold sweeps open with events, so that the order of arrivals, stops and sweeps
// does not hang on timing.
constexpr GUID kDisk = guid("{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}");
constexpr GUID kVolume = guid("{53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}");
constexpr std::uint32_t kForever = 0xFFFFFFFF;

// The serial goes between the revision and "&0", and the path ends in kDisk's GUID in lower case:
// "A1" gives "...&rev_1.00#A1&0#{53f56307-...}".
std::string ScannerDiskPath(const std::string& serial) {
  return "\\\\?\\usbstor#disk&ven_kestreln&prod_duneskipper_9x&rev_1.00#" + serial +
         "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

// Manual reset is the default so that an event set before anybody waits on it still lets the later
// waiter through.
Event NewEvent(EventReset reset = EventReset::kManual) { return Event::create(reset, false).object; }

class MonitorServiceTest : public platform::testing::MachineRootTest {
 protected:
  MonitorServiceTest()
      : stop(NewEvent(EventReset::kAuto)),
        status([this](const ServiceStatus& s) { reported.push_back(s.current_state); }),
        service(machine, [this] { OnSweep(); }, stop, status, [this](const std::string& text) { events.push_back(text); }) {}

  virtual void OnSweep() { ++sweeps; }

  // The default type 0x8000 is a device arrival; 0x8004, used further down, is a completed
  // removal.
  std::uint32_t Arrival(const std::string& serial, std::uint32_t type = 0x8000) {
    const std::vector<std::uint8_t> record = encode_device_broadcast(kDisk, ScannerDiskPath(serial));
    return service.HandlerEx(kServiceControlDeviceEvent, type, record);
  }
  // Reads the calling thread's own queue, so it sees the handler's messages only on the thread
  // that called SetLoopThread.
  std::vector<std::uint32_t> Drain() {
    std::vector<std::uint32_t> taken;
    Message message;
    while (peek_message(message, PeekRemove::kRemove)) taken.push_back(message.message);
    return taken;
  }

  // The declaration order matters: service is built last, from machine, stop and status, and
  // destroyed first, so what its callbacks write to exists for its whole life.
  FakeMachine machine;
  Event stop;
  std::vector<std::uint32_t> reported;
  StatusReport status;
  std::vector<std::string> events;
  // Atomic because the loop thread counts while the test thread reads.
  std::atomic<int> sweeps{0};
  MonitorService service;
};

// Result 120 is ERROR_CALL_NOT_IMPLEMENTED, the answer to a control the service does not handle.
// Stop (1) reports stop pending, sets the event and posts a quit message; shutdown (5) only sets
// the event.
TEST_F(MonitorServiceTest, HandlerExAnswersByControl) {
  const struct {
    std::uint32_t control;
    std::uint32_t result;
    std::vector<std::uint32_t> reported;
    bool stop_set;
    std::vector<std::uint32_t> posted;
  } cases[] = {
      {1, 0, {kServiceStopPending}, true, {kWmQuit}},
      {2, 0, {}, false, {}},
      {3, 0, {}, false, {}},
      {4, 0, {0 /* again */}, false, {}},
      {5, 0, {}, true, {}},
      {6, 120, {}, false, {}},
      {10, 120, {}, false, {}},
      {11, 0, {}, false, {}},
      {12, 120, {}, false, {}},
      {13, 0, {}, false, {}},
      {14, 0, {}, false, {}},
      {15, 120, {}, false, {}},
      {0x80, 120, {}, false, {}},
  };
  service.SetLoopThread();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    reported.clear();
    status.Report(kServiceRunning);
    // Drops the report made by the line above, which only puts the row into the running state.
    reported.clear();
    EXPECT_EQ(service.HandlerEx(c.control, 0, {}), c.result);
    std::vector<std::uint32_t> expected = c.reported;
    // The table's 0 for interrogate is a placeholder: the handler must repeat the state last
    // reported, here running.
    if (c.control == 4) expected = {kServiceRunning};
    EXPECT_EQ(reported, expected);
    // The stop event resets itself, so this zero-length wait also clears it for the next row.
    EXPECT_EQ(wait_for_single_object(stop, 0) == kWaitObject0, c.stop_set);
    EXPECT_EQ(Drain(), c.posted);
  }
}

TEST_F(MonitorServiceTest, DeviceEventsOfScannerVolumesBecomeMessages) {
  const std::string scanner = ScannerDiskPath("A1");
  const std::string other = "\\\\?\\usbstor#disk&ven_other&prod_stick#123&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  // An ampersand as the serial's second character marks an instance id that Windows generated
  // because the device has no serial of its own.
  const std::string generated = ScannerDiskPath("7&1a2b&0");
  const struct {
    GUID klass;
    std::string name;
    std::uint32_t type;
    bool posted;
  } cases[] = {
      {kDisk, scanner, 0x8000, true},   {kDisk, scanner, 0x8001, false}, {kDisk, scanner, 0x8002, true},
      {kDisk, scanner, 0x8003, false},  {kDisk, scanner, 0x8004, true},  {kDisk, other, 0x8000, false},
      {kDisk, generated, 0x8000, false}, {kVolume, scanner, 0x8000, false},
  };
  service.SetLoopThread();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.type));
    EXPECT_EQ(service.HandlerEx(kServiceControlDeviceEvent, c.type, encode_device_broadcast(c.klass, c.name)), 0u);
    const std::vector<std::uint32_t> taken = Drain();
    EXPECT_EQ(taken.size(), c.posted ? 1u : 0u);
    EXPECT_EQ(service.SweepPending(), c.posted);
    // Sweep clears the pending mark; without it the next row that expects no message would still
    // find one pending.
    if (c.posted) service.Sweep();
  }
  // Records of another device type, or malformed ones, post nothing.
  std::vector<std::uint8_t> record = encode_device_broadcast(kDisk, scanner);
  // Offset 4 is the low byte of the device type, which follows the record's four-byte size.
  record[4] = 2;  // DBT_DEVTYP_VOLUME
  EXPECT_EQ(service.HandlerEx(kServiceControlDeviceEvent, 0x8000, record), 0u);
  record = encode_device_broadcast(kDisk, scanner);
  // The buffer is now one byte shorter than the record that was encoded.
  record.pop_back();
  EXPECT_EQ(service.HandlerEx(kServiceControlDeviceEvent, 0x8000, record), 0u);
  EXPECT_TRUE(Drain().empty());
  EXPECT_FALSE(service.SweepPending());
}

TEST_F(MonitorServiceTest, ConsoleEventsAreLoggedAndOnlyLogoffIsTaken) {
  // Control 0 is Ctrl+C: it is logged, but false leaves it to the next handler.
  EXPECT_FALSE(service.ConsoleHandlerRoutine(0));
  EXPECT_TRUE(service.ConsoleHandlerRoutine(5));
  EXPECT_EQ(events, (std::vector<std::string>{"ConsoleHandlerRoutine dwCtrlType:00000000",
                                              "ConsoleHandlerRoutine dwCtrlType:00000005", "CTRL_LOGOFF_EVENT"}));
}

// The loop runs on a thread of its own; each sweep can be held open.
class MonitorLoopTest : public MonitorServiceTest {
 protected:
  // The start event is set before during_sweep runs, so a test that waited on started[n - 1] knows
  // that sweep n is under way and may still be held open. Only the first three sweeps have an
  // event.
  void OnSweep() override {
    const int n = ++sweeps;
    if (n <= 3) started[n - 1].set();
    if (during_sweep) during_sweep(n);
  }
  // SetLoopThread and before_loop run on the new thread before ready is set, so once this returns
  // the handler has a thread to post to. Set during_sweep, loop_wait_ms and the idle work before
  // calling it, since the loop thread reads them without a lock.
  void StartLoop(std::function<void()> before_loop = {}) {
    loop = std::thread([this, before_loop] {
      service.SetLoopThread();
      if (before_loop) before_loop();
      ready.set();
      service.RunMessageLoop(loop_wait_ms);
    });
    ASSERT_EQ(wait_for_single_object(ready, kForever), kWaitObject0);
  }
  void Join() {
    if (loop.joinable()) loop.join();
  }
  // The thread must be joined here, while the members that OnSweep uses still exist; destroying a
  // joinable std::thread would also terminate the program. The stop covers tests that left early
  // on a failed assertion.
  ~MonitorLoopTest() override {
    stop.set();
    service.HandlerEx(kServiceControlStop, 0, {});
    Join();
  }

  std::uint32_t loop_wait_ms = 600000;  // only a stop or a message ends a wait
  Event ready = NewEvent();
  Event started[3] = {NewEvent(), NewEvent(), NewEvent()};  // sweep n has begun
  Event release = NewEvent();
  std::function<void(int)> during_sweep;
  std::thread loop;
};

TEST_F(MonitorLoopTest, AStopDuringTheWaitEndsTheLoopAtOnce) {
  StartLoop();
  EXPECT_EQ(service.HandlerEx(kServiceControlStop, 0, {}), 0u);
  Join();
  EXPECT_EQ(sweeps, 0);
}

// A shutdown posts no message, so with a wait of ten minutes only the stop event can let Join
// return.
TEST_F(MonitorLoopTest, AShutdownEndsTheLoopThroughTheStopEvent) {
  StartLoop();
  EXPECT_EQ(service.HandlerEx(kServiceControlShutdown, 0, {}), 0u);
  Join();
}

TEST_F(MonitorLoopTest, AStopDuringASweepEndsTheLoopAfterIt) {
  during_sweep = [this](int) { wait_for_single_object(release, kForever); };
  StartLoop();
  Arrival("A1");
  ASSERT_EQ(wait_for_single_object(started[0], kForever), kWaitObject0);
  Arrival("A1");  // would give another sweep, but the stop comes first
  service.HandlerEx(kServiceControlStop, 0, {});
  release.set();
  Join();
  EXPECT_EQ(sweeps, 1);
}

TEST_F(MonitorLoopTest, APlugDuringARecheckIsNotLost) {
  Event posted = NewEvent();
  // The first sweep waits until B2's message is queued and then pumps it away. The second sweep
  // can therefore come only from the pending mark, not from the queue.
  during_sweep = [&](int n) {
    if (n != 1) return;
    wait_for_single_object(posted, kForever);
    // The re-check's service waits take the queued messages and drop them.
    Event never = NewEvent();
    wait_with_message_pump(never, 20);
  };
  StartLoop();
  Arrival("A1");
  ASSERT_EQ(wait_for_single_object(started[0], kForever), kWaitObject0);
  Arrival("B2");
  posted.set();
  ASSERT_EQ(wait_for_single_object(started[1], kForever), kWaitObject0) << "a second sweep";
  service.HandlerEx(kServiceControlStop, 0, {});
  Join();
  EXPECT_EQ(sweeps, 2);
}

TEST_F(MonitorLoopTest, EventsQueuedDuringASweepGiveOneMoreSweep) {
  during_sweep = [this](int n) {
    if (n == 1) wait_for_single_object(release, kForever);
  };
  StartLoop();
  Arrival("A1");
  ASSERT_EQ(wait_for_single_object(started[0], kForever), kWaitObject0);
  // Sends 0x8000, 0x8004 and 0x8000 while the first sweep is held. The final count must be 2, not
  // 4.
  for (int i = 0; i < 3; ++i) Arrival("B2", i % 2 ? 0x8004 : 0x8000);
  release.set();
  // All three were counted before the second sweep began, so it answers them all.
  ASSERT_EQ(wait_for_single_object(started[1], kForever), kWaitObject0);
  service.HandlerEx(kServiceControlStop, 0, {});
  Join();
  EXPECT_EQ(sweeps, 2);
}

TEST_F(MonitorLoopTest, AnEventDuringTheFirstSweepIsAnsweredByTheLoop) {
  during_sweep = [this](int n) {
    if (n == 1) Arrival("A1");
  };
  // This sweep runs before the loop does. The arrival inside it must still be pending when Sweep
  // returns, or the second sweep would never come.
  StartLoop([this] { service.Sweep(); });
  ASSERT_EQ(wait_for_single_object(started[1], kForever), kWaitObject0);
  service.HandlerEx(kServiceControlStop, 0, {});
  Join();
  EXPECT_EQ(sweeps, 2);
}

// The idle work (the crashed services' restarts) runs at the loop's start,
// when its wake event is set and when the time it asked for is over, even
// with the loop's own wait far off.
TEST_F(MonitorLoopTest, IdleWorkRunsAtTheStartWhenWokenAndWhenItAsked) {
  Event wake = NewEvent(EventReset::kAuto);
  Event ran[3] = {NewEvent(), NewEvent(), NewEvent()};
  std::atomic<int> runs{0};
  service.SetIdleWork(
      [&] {
        const int n = ++runs;
        if (n <= 3) ran[n - 1].set();
        // Run 1 comes from the start, run 2 from the wake event and run 3 from the 1 ms asked for
        // here. Run 3 returns kForever, so the count stays at three.
        return n == 2 ? 1u : kForever;  // the second asks to run again soon
      },
      &wake);
  StartLoop();
  ASSERT_EQ(wait_for_single_object(ran[0], kForever), kWaitObject0) << "at the start";
  wake.set();
  ASSERT_EQ(wait_for_single_object(ran[1], kForever), kWaitObject0) << "woken";
  ASSERT_EQ(wait_for_single_object(ran[2], kForever), kWaitObject0) << "as it asked";
  service.HandlerEx(kServiceControlStop, 0, {});
  Join();
  EXPECT_EQ(runs, 3);
}

// A steady stream of device events keeps the loop sweeping without a quiet
// wait; the idle work still runs at the latest each loop wait.
TEST_F(MonitorLoopTest, ASteadyStreamOfEventsDoesNotPutTheIdleWorkOff) {
  loop_wait_ms = 100;
  Event ran_thrice = NewEvent();
  std::atomic<int> runs{0};
  std::atomic<int> sweeps_at_third_run{0};
  service.SetIdleWork([&] {
    if (++runs == 3) {
      // The count is taken at the third run so that sweeps made after it cannot satisfy the check
      // at the end.
      sweeps_at_third_run = sweeps.load();
      ran_thrice.set();
    }
    return kForever;
  });
  StartLoop();
  int posted = 0;
  // Events faster than the loop's wait, until the idle work has run thrice.
  while (wait_for_single_object(ran_thrice, 1) != kWaitObject0) {
    Arrival("A1");
    ++posted;
  }
  service.HandlerEx(kServiceControlStop, 0, {});
  Join();
  // The loop goes on until the stop arrives, so more than three runs are possible.
  EXPECT_GE(runs, 3);
  EXPECT_GT(posted, 3);
  EXPECT_GT(sweeps_at_third_run, 1) << "the events kept the loop sweeping meanwhile";
}

}  // namespace
}  // namespace monitor
