/*
 * Exercises the thread, event and mutex wrappers on real platform objects. The first test runs a
 * producer thread against a consumer that waits for an event under a mutex; both share one fixture
 * on the test's stack, so the thread must be joined before the test returns. The other two stay on
 * one thread and check auto reset and mutex ownership.
 */
#include "oemdriver/system/tr_thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace oem {
namespace {

struct EngineLockFixture {
  platform::Event data_ready;
  platform::Mutex lock;
  std::atomic<int> produced{0};
};

unsigned Producer(void* argument) {
  auto* fixture = static_cast<EngineLockFixture*>(argument);
  WaitTrObject(fixture->lock);  // takes the mutex once the consumer waits
  fixture->produced = 1;
  ReleaseTrMutex(fixture->lock);
  SetTrEvent(fixture->data_ready);
  return 7;
}

TEST(TrThread, WaitForEventUnderMutexReturnsWithTheMutexHeld) {
  EngineLockFixture fixture;
  ASSERT_TRUE(CreateTrEvent(fixture.data_ready));
  ASSERT_TRUE(CreateTrMutex(fixture.lock));
  // Taken before the thread starts, so the producer stays blocked and cannot set `produced` until
  // the wait below releases the mutex.
  ASSERT_EQ(WaitTrObject(fixture.lock), platform::kWaitObject0);

  TrThreadHandle thread;
  std::uint64_t thread_id = 0;
  ASSERT_TRUE(CreateTrThread(thread, Producer, &fixture, &thread_id));
  EXPECT_NE(thread_id, 0u);
  EXPECT_EQ(WaitTrEventUnderMutex(fixture.data_ready, fixture.lock), 0u);
  EXPECT_EQ(fixture.produced.load(), 1);
  EXPECT_TRUE(ReleaseTrMutex(fixture.lock)) << "the waiter owns the mutex again";
  ASSERT_TRUE(WaitTrThread(thread));
  EXPECT_EQ(TrThreadExitCode(thread), 7u);
  EXPECT_TRUE(CloseTrThreadHandle(thread));
  EXPECT_FALSE(thread);
}

TEST(TrThread, AutoResetEventStartsUnsignalledAndHandlesClear) {
  platform::Event event;
  EXPECT_FALSE(TestTrHandle(event));
  ASSERT_TRUE(CreateTrEvent(event));
  EXPECT_TRUE(TestTrHandle(event));
  EXPECT_EQ(platform::wait_for_single_object(event, 0), platform::kWaitTimedOut);
  EXPECT_TRUE(SetTrEvent(event));
  // This successful wait consumes the signal, so the next poll times out.
  EXPECT_EQ(platform::wait_for_single_object(event, 0), platform::kWaitObject0);
  EXPECT_EQ(platform::wait_for_single_object(event, 0), platform::kWaitTimedOut) << "auto reset";
  ClearTrHandle(event);
  EXPECT_FALSE(TestTrHandle(event));
}

TEST(TrThread, ReleaseByANonOwnerFails) {
  platform::Mutex mutex;
  ASSERT_TRUE(CreateTrMutex(mutex));
  EXPECT_FALSE(ReleaseTrMutex(mutex));
}

}  // namespace
}  // namespace oem
