// Kernel objects and critical sections shared by threads of one process.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/critical_section.h"
#include "platform/sync/kernel_objects.h"
#include "platform/sync/object_folder.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

using ThreadedTest = testing::MachineRootTest;

TEST_F(ThreadedTest, SetFromAnotherThreadWakesAWaitOnAnyObject) {
  auto first = Event::create(EventReset::kAuto, false);
  auto second = Event::create(EventReset::kAuto, false, "Local\\Second");
  auto started = Event::create(EventReset::kManual, false);
  std::thread setter([&] {
    started.object.wait(kWaitForever);
    second.object.set();
  });
  const WaitHandle* handles[] = {&first.object, &second.object};
  started.object.set();
  EXPECT_EQ(wait_for_multiple_objects(handles, false, kWaitForever), kWaitObject0 + 1);
  setter.join();
}

TEST_F(ThreadedTest, AutoResetEventWakesOneThreadPerSet) {
  auto event = Event::create(EventReset::kAuto, false, "Local\\Threads");
  auto done = Semaphore::create(0, 100);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.object.wait(kWaitForever) == kWaitObject0) woken.fetch_add(1);
      done.object.release();
    });
  }
  for (int i = 1; i <= 4; ++i) {
    event.object.set();
    ASSERT_EQ(done.object.wait(10000), kWaitObject0);
    EXPECT_EQ(woken.load(), i);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(event.object.wait(0), kWaitTimedOut);
}

TEST_F(ThreadedTest, MutexBelongsToTheThreadThatTookIt) {
  auto mutex = Mutex::create(false);
  auto taken = Event::create(EventReset::kManual, false);
  auto finish = Event::create(EventReset::kManual, false);
  std::thread owner([&] {
    mutex.object.wait(kWaitForever);
    taken.object.set();
    finish.object.wait(kWaitForever);
    mutex.object.release();
  });
  taken.object.wait(kWaitForever);
  EXPECT_EQ(mutex.object.release(), kErrorNotOwner);
  EXPECT_EQ(mutex.object.wait(10), kWaitTimedOut);
  finish.object.set();
  EXPECT_EQ(mutex.object.wait(kWaitForever), kWaitObject0);
  owner.join();
  EXPECT_EQ(mutex.object.release(), kErrorSuccess);
}

TEST_F(ThreadedTest, MutexLeftByAnEndedThreadIsAbandoned) {
  auto mutex = Mutex::create(false, "Local\\Left");
  std::thread owner([&] { mutex.object.wait(kWaitForever); });
  owner.join();
  EXPECT_EQ(mutex.object.wait(kWaitForever), kWaitAbandoned0);
  EXPECT_EQ(mutex.object.release(), kErrorSuccess);
  EXPECT_EQ(mutex.object.wait(0), kWaitObject0);
  EXPECT_EQ(mutex.object.release(), kErrorSuccess);
}

TEST_F(ThreadedTest, AbandonedMutexInAWaitForAnyReportsItsIndex) {
  auto event = Event::create(EventReset::kManual, false);
  auto mutex = Mutex::create(false);
  std::thread owner([&] { mutex.object.wait(kWaitForever); });
  owner.join();
  const WaitHandle* handles[] = {&event.object, &mutex.object};
  EXPECT_EQ(wait_for_multiple_objects(handles, false, kWaitForever), kWaitAbandoned0 + 1);
  EXPECT_EQ(mutex.object.release(), kErrorSuccess);
}

TEST_F(ThreadedTest, WaitForEventUnderMutexLetsOthersTakeTheMutex) {
  auto event = Event::create(EventReset::kAuto, false);
  auto mutex = Mutex::create(false);
  std::atomic<bool> changed{false};
  ASSERT_EQ(mutex.object.wait(0), kWaitObject0);
  std::thread other([&] {
    mutex.object.wait(kWaitForever);  // possible only while the first thread waits
    changed = true;
    event.object.set();
    mutex.object.release();
  });
  EXPECT_EQ(wait_for_event_under_mutex(event.object, mutex.object), 0u);
  EXPECT_TRUE(changed.load());
  EXPECT_EQ(mutex.object.release(), kErrorSuccess);
  other.join();
}

TEST_F(ThreadedTest, CriticalSectionIsReentrantAndOwned) {
  CriticalSection section;
  section.enter();
  section.enter();
  std::thread other([&] {
    EXPECT_FALSE(section.try_enter());
    EXPECT_EQ(section.leave(), kErrorNotOwner);
  });
  other.join();
  EXPECT_EQ(section.leave(), kErrorSuccess);
  EXPECT_EQ(section.leave(), kErrorSuccess);
  EXPECT_EQ(section.leave(), kErrorNotOwner);
  std::thread again([&] {
    EXPECT_TRUE(section.try_enter());
    EXPECT_EQ(section.leave(), kErrorSuccess);
  });
  again.join();
}

TEST_F(ThreadedTest, WaitForEventUnderCriticalSectionLeavesAndReenters) {
  CriticalSection section;
  auto event = Event::create(EventReset::kAuto, false);
  int shared = 0;
  section.enter();
  section.enter();
  std::thread other([&] {
    CriticalSectionLock lock(section);
    shared = 1;
    event.object.set();
  });
  EXPECT_EQ(wait_for_event_under_lock(event.object, section), kWaitObject0);
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(section.leave(), kErrorSuccess);
  EXPECT_EQ(section.leave(), kErrorSuccess);
  EXPECT_EQ(section.leave(), kErrorNotOwner);
  other.join();
}

// Threads that make and close named objects at once, one closing the last
// handle of its object while another opens one, never hold each other up:
// no wait for the root's object lock runs into its bound, every object is
// made, and every closed object's name goes.
TEST_F(ThreadedTest, ThreadsMakingAndClosingNamedObjectsAtOnceLeaveNoName) {
  ASSERT_EQ(::setenv("DUNE9X_ROOT_LOCK_WAIT_MS", "1000", 1), 0);
  constexpr int kRounds = 200;
  std::atomic<int> failed{0};
  ::testing::internal::CaptureStderr();
  auto churn = [&](const std::string& name) {
    for (int round = 0; round < kRounds; ++round) {
      Created<Event> event = Event::create(EventReset::kManual, false, name);
      if (!event.ok()) ++failed;
    }
  };
  std::vector<std::thread> threads;
  for (const char* name : {"Global\\ChurnA", "Global\\ChurnB", "Global\\ChurnC"}) threads.emplace_back(churn, name);
  for (std::thread& thread : threads) thread.join();
  const std::string told = ::testing::internal::GetCapturedStderr();
  ::unsetenv("DUNE9X_ROOT_LOCK_WAIT_MS");
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(told, "");
  std::size_t left = 0;
  if (const std::optional<std::string> folder = sync_detail::recorded_object_folder(root())) {
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm/" + *folder, missing)) {
      left += entry.path().filename() != sync_detail::kFolderRootFile;
    }
  }
  EXPECT_EQ(left, 0u) << "names left behind";
}

}  // namespace
}  // namespace platform
