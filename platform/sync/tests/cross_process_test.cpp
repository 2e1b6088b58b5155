// Named kernel objects shared by real processes: wake-ups, counts, locks
// given back by dying holders, signals kept, and lifetimes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync/kernel_objects.h"
#include "platform/sync/named_store.h"
#include "platform/sync/object_folder.h"
#include "platform/sync/object_name.h"
#include "platform/sync/object_record.h"
#include "platform/sync/tests/child_process.h"
#include "platform/sync/tests/own_shared_memory.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

using testing::ChildProcess;
using testing::NotePipe;

class CrossProcessTest : public testing::MachineRootTest {
 protected:
  void TearDown() override { sync_detail::sweep_orphaned_objects(root()); }
};

TEST_F(CrossProcessTest, EventSetInOneProcessWakesWaiterInAnother) {
  auto event = Event::create(EventReset::kManual, false, "Global\\Wake");
  ASSERT_TRUE(event.ok());
  NotePipe notes;
  ChildProcess child([&] {
    auto opened = Event::open("Global\\Wake");
    if (!opened.ok()) return 1;
    notes.send('r');
    return opened.object.wait(kWaitForever) == kWaitObject0 ? 0 : 2;
  });
  ASSERT_EQ(notes.receive(), 'r');
  EXPECT_TRUE(event.object.set());
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(CrossProcessTest, WaitForAnyMixesNamedAndUnnamedObjectsAcrossProcesses) {
  auto named = Event::create(EventReset::kAuto, false, "Local\\Second");
  ASSERT_TRUE(named.ok());
  NotePipe notes;
  ChildProcess child([&] {
    auto unnamed = Event::create(EventReset::kAuto, false);
    auto opened = Event::open("Local\\Second");
    const WaitHandle* handles[] = {&unnamed.object, &opened.object};
    notes.send('r');
    return static_cast<int>(wait_for_multiple_objects(handles, false, kWaitForever));
  });
  ASSERT_EQ(notes.receive(), 'r');
  named.object.set();
  EXPECT_EQ(child.wait(), 1);
}

TEST_F(CrossProcessTest, AutoResetEventReleasesExactlyOneWaiterPerSet) {
  auto event = Event::create(EventReset::kAuto, false, "Local\\OneAtATime");
  ASSERT_TRUE(event.ok());
  NotePipe ready;
  NotePipe woken;
  constexpr int kWaiters = 3;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kWaiters; ++i) {
    children.push_back(std::make_unique<ChildProcess>([&] {
      auto opened = Event::open("Local\\OneAtATime");
      if (!opened.ok()) return 1;
      ready.send('r');
      if (opened.object.wait(kWaitForever) != kWaitObject0) return 2;
      woken.send('w');
      return 0;
    }));
  }
  for (int i = 0; i < kWaiters; ++i) ASSERT_EQ(ready.receive(), 'r');
  woken.close_writer();
  for (int i = 0; i < kWaiters; ++i) {
    event.object.set();
    ASSERT_EQ(woken.receive(), 'w');
    // The one set was taken by the one waiter that woke.
    EXPECT_FALSE(event.object.is_signalled());
  }
  for (auto& child : children) EXPECT_EQ(child->wait(), 0);
  // Every waiter woke once and no set was left over or doubled.
  EXPECT_EQ(woken.receive(), '\0');
  EXPECT_EQ(event.object.wait(0), kWaitTimedOut);
}

TEST_F(CrossProcessTest, SemaphoreCountHoldsAcrossProcesses) {
  auto semaphore = Semaphore::create(2, 5, "Global\\Count");
  ASSERT_TRUE(semaphore.ok());
  ChildProcess child([] {
    auto opened = Semaphore::create(0, 1, "Global\\Count");  // exists: its counts stand
    if (!opened.ok() || !opened.already_existed) return 1;
    if (opened.object.wait(0) != kWaitObject0 || opened.object.wait(0) != kWaitObject0) return 2;
    if (opened.object.wait(0) != kWaitTimedOut) return 3;
    std::int32_t previous = -1;
    if (opened.object.release(3, &previous) != kErrorSuccess || previous != 0) return 4;
    return 0;
  });
  EXPECT_EQ(child.wait(), 0);
  std::int32_t previous = -1;
  EXPECT_EQ(semaphore.object.release(1, &previous), kErrorSuccess);
  EXPECT_EQ(previous, 3);
  EXPECT_EQ(semaphore.object.release(2), kErrorTooManyPosts);
}

// A holder of the device lock that is killed must not leave it held for ever.
TEST_F(CrossProcessTest, LockEventOfAKilledHolderIsTakenByTheNextWaiter) {
  const char* name = "Global\\TRDrv2006ACCESSA";
  auto lock = Event::create(EventReset::kAuto, true, name, ObjectFlags::kLockObject);
  ASSERT_TRUE(lock.ok());
  NotePipe holder_notes;
  NotePipe never;
  ChildProcess holder([&] {
    auto opened = Event::create(EventReset::kAuto, true, name, ObjectFlags::kLockObject);
    if (!opened.ok() || opened.object.wait(10000) != kWaitObject0) return 1;
    holder_notes.send('h');
    never.receive();  // holds the lock until killed
    return 0;
  });
  ASSERT_EQ(holder_notes.receive(), 'h');
  EXPECT_EQ(lock.object.wait(0), kWaitTimedOut);

  NotePipe waiter_notes;
  ChildProcess waiter([&] {
    auto opened = Event::open(name);
    if (!opened.ok()) return 1;
    waiter_notes.send('r');
    WaitCode got = opened.object.wait(10000);
    waiter_notes.send(got == kWaitObject0 ? 'g' : 't');
    opened.object.set();
    return 0;
  });
  ASSERT_EQ(waiter_notes.receive(), 'r');
  holder.kill_now();
  EXPECT_EQ(waiter_notes.receive(), 'g');
  EXPECT_EQ(waiter.wait(), 0);
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  EXPECT_EQ(lock.object.wait(0), kWaitObject0);
}

TEST_F(CrossProcessTest, LockSemaphoreCountComesBackWhenItsHolderDies) {
  auto semaphore = Semaphore::create(1, 1, "Global\\DUNE9XLLD_A123", ObjectFlags::kLockObject);
  ASSERT_TRUE(semaphore.ok());
  NotePipe notes;
  NotePipe never;
  ChildProcess holder([&] {
    auto opened = Semaphore::open("Global\\DUNE9XLLD_A123");
    if (!opened.ok() || opened.object.wait(5000) != kWaitObject0) return 1;
    notes.send('h');
    never.receive();
    return 0;
  });
  ASSERT_EQ(notes.receive(), 'h');
  EXPECT_EQ(semaphore.object.wait(0), kWaitTimedOut);
  holder.kill_now();
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  EXPECT_EQ(semaphore.object.wait(10000), kWaitObject0);
  EXPECT_EQ(semaphore.object.wait(0), kWaitTimedOut);  // one count, not two
  EXPECT_EQ(semaphore.object.release(), kErrorSuccess);
}

// Objects that carry signals are never changed by anybody's death.
TEST_F(CrossProcessTest, SignalObjectsKeepTheirStateWhenTheirCreatorDies) {
  NotePipe notes;
  NotePipe never;
  ChildProcess creator([&] {
    auto on = Event::create(EventReset::kManual, true, "Global\\DeviceOn");
    auto taken = Event::create(EventReset::kAuto, true, "Local\\Taken");
    auto counted = Semaphore::create(1, 1, "Local\\Counted");
    if (!on.ok() || !taken.ok() || !counted.ok()) return 1;
    if (taken.object.wait(0) != kWaitObject0 || counted.object.wait(0) != kWaitObject0) return 2;
    notes.send('c');
    never.receive();
    return 0;
  });
  ASSERT_EQ(notes.receive(), 'c');
  auto on = Event::open("Global\\DeviceOn");
  auto taken = Event::open("Local\\Taken");
  auto counted = Semaphore::open("Local\\Counted");
  ASSERT_TRUE(on.ok() && taken.ok() && counted.ok());
  creator.kill_now();
  EXPECT_EQ(creator.wait(), 128 + SIGKILL);
  EXPECT_EQ(on.object.wait(0), kWaitObject0);
  EXPECT_EQ(taken.object.wait(0), kWaitTimedOut);
  EXPECT_EQ(counted.object.wait(0), kWaitTimedOut);
  // Still the same objects, not fresh ones.
  auto again = Event::create(EventReset::kManual, false, "Global\\DeviceOn");
  EXPECT_TRUE(again.already_existed);
  EXPECT_TRUE(again.object.is_signalled());
}

TEST_F(CrossProcessTest, NamedObjectOutlivesItsCreatorsCloseWhileAnotherProcessHoldsIt) {
  auto event = Event::create(EventReset::kManual, false, "Local\\Outlives");
  ASSERT_TRUE(event.ok());
  NotePipe to_child;
  NotePipe to_parent;
  ChildProcess child([&] {
    auto opened = Event::open("Local\\Outlives");
    if (!opened.ok()) return 1;
    to_parent.send('o');
    if (to_child.receive() != 'c') return 2;
    // The creator has closed its handle: the name still leads here.
    auto again = Event::open("Local\\Outlives");
    if (!again.ok() || !again.object.set()) return 3;
    return opened.object.is_signalled() ? 0 : 4;
  });
  ASSERT_EQ(to_parent.receive(), 'o');
  event.object.close();
  to_child.send('c');
  EXPECT_EQ(child.wait(), 0);
  // Every holder is gone now, so the object is too.
  EXPECT_EQ(Event::open("Local\\Outlives").error, kErrorFileNotFound);
}

TEST_F(CrossProcessTest, ObjectWhoseEveryHolderDiedIsGone) {
  NotePipe notes;
  NotePipe never;
  ChildProcess creator([&] {
    auto event = Event::create(EventReset::kManual, true, "Local\\Orphan");
    if (!event.ok()) return 1;
    notes.send('c');
    never.receive();
    return 0;
  });
  ASSERT_EQ(notes.receive(), 'c');
  creator.kill_now();
  creator.wait();
  EXPECT_EQ(Event::open("Local\\Orphan").error, kErrorFileNotFound);
  auto fresh = Event::create(EventReset::kManual, false, "Local\\Orphan");
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh.already_existed);
  EXPECT_FALSE(fresh.object.is_signalled());
}

TEST_F(CrossProcessTest, MutexOfADeadOwnerIsAbandonedToTheNextTaker) {
  auto mutex = Mutex::create(false, "Global\\Owned");
  ASSERT_TRUE(mutex.ok());
  NotePipe notes;
  NotePipe never;
  ChildProcess owner([&] {
    auto opened = Mutex::open("Global\\Owned");
    if (!opened.ok() || opened.object.wait(0) != kWaitObject0) return 1;
    notes.send('o');
    never.receive();
    return 0;
  });
  ASSERT_EQ(notes.receive(), 'o');
  EXPECT_EQ(mutex.object.wait(0), kWaitTimedOut);
  EXPECT_EQ(mutex.object.release(), kErrorNotOwner);
  owner.kill_now();
  EXPECT_EQ(mutex.object.wait(10000), kWaitAbandoned0);
  EXPECT_EQ(mutex.object.wait(0), kWaitObject0);  // re-entrant, no longer abandoned
  EXPECT_EQ(mutex.object.release(), kErrorSuccess);
  EXPECT_EQ(mutex.object.release(), kErrorSuccess);
  EXPECT_EQ(mutex.object.release(), kErrorNotOwner);
}

TEST_F(CrossProcessTest, HandlesInheritedThroughForkKeepWorking) {
  auto event = Event::create(EventReset::kManual, false, "Local\\Inherited");
  ASSERT_TRUE(event.ok());
  ChildProcess child([&] { return event.object.set() ? 0 : 1; });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(event.object.is_signalled());
  EXPECT_TRUE(Event::open("Local\\Inherited").ok());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

class CrossProcessSweepTest : public testing::MachineRootTest {};

TEST_F(CrossProcessSweepTest, SweepRemovesObjectsOfDeadProcessesOnly) {
  auto kept = Event::create(EventReset::kManual, false, "Local\\Kept");
  ASSERT_TRUE(kept.ok());
  testing::NotePipe notes;
  testing::NotePipe never;
  testing::ChildProcess creator([&] {
    auto event = Event::create(EventReset::kManual, false, "Local\\Left");
    auto mapping = Semaphore::create(1, 1, "Local\\LeftToo");
    if (!event.ok() || !mapping.ok()) return 1;
    notes.send('c');
    never.receive();
    return 0;
  });
  ASSERT_EQ(notes.receive(), 'c');
  EXPECT_EQ(sync_detail::sweep_orphaned_objects(root()), 0u);
  creator.kill_now();
  creator.wait();
  // Another process's sweep may take some of them first: what counts is that
  // both are gone and the held one stays.
  EXPECT_LE(sync_detail::sweep_orphaned_objects(root()), 2u);
  EXPECT_FALSE(Event::open("Local\\Left").ok());
  EXPECT_FALSE(Semaphore::open("Local\\LeftToo").ok());
  EXPECT_TRUE(Event::open("Local\\Kept").ok());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

class GuardTakeoverTest : public testing::MachineRootTest {};

// A process killed in the middle of changing an object must not leave its
// short internal lock held for ever.
TEST_F(GuardTakeoverTest, InternalLockOfADeadProcessIsTakenOver) {
  auto event = Event::create(EventReset::kAuto, false, "Global\\Guarded");
  ASSERT_TRUE(event.ok());
  testing::ChildProcess gone([] { return 0; });
  const auto dead_tid = static_cast<std::uint32_t>(gone.pid());
  ASSERT_EQ(gone.wait(), 0);
  event.object.record()->guard.store(dead_tid | 0x80000000u);
  EXPECT_TRUE(event.object.set());
  EXPECT_EQ(event.object.wait(0), kWaitObject0);
  EXPECT_EQ(event.object.record()->guard.load(), 0u);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

using testing::ChildProcess;
using testing::NotePipe;

// Objects in a folder of /dev/shm (its root's record left out); 0 without one.
std::size_t objects_in(const std::optional<std::string>& folder) {
  std::size_t n = 0;
  std::error_code missing;
  if (!folder) return 0;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm/" + *folder, missing)) {
    n += entry.path().filename() != sync_detail::kFolderRootFile;
  }
  return n;
}

// The objects of a root, in the folder it records.
std::size_t objects_of(const MachineRoot& root) { return objects_in(sync_detail::recorded_object_folder(root)); }

bool folder_exists(const std::optional<std::string>& folder) {
  return folder && std::filesystem::exists("/dev/shm/" + *folder);
}

class StaleObjectSweep : public testing::MachineRootTest {};

TEST_F(StaleObjectSweep, KilledHoldersAndDeletedRootsLeaveNothingOnceAProgramStarts) {
  // A second root that will be deleted while its objects are left behind.
  auto other = std::make_unique<testing::TempMachineRoot>();
  const MachineRoot gone = other->root();
  const std::string mine = root().directory().string();
  ::setenv(MachineRoot::kEnvironmentVariable, mine.c_str(), 1);

  NotePipe notes;
  NotePipe never;
  ChildProcess holder([&] {
    auto here = Event::create(EventReset::kAuto, true, "Global\\TRDrv2006ACCESSA", ObjectFlags::kLockObject);
    auto count = Semaphore::create(2, 2, "Local\\Count", ObjectFlags::kLockObject);
    ::setenv(MachineRoot::kEnvironmentVariable, gone.directory().c_str(), 1);
    auto there = Event::create(EventReset::kManual, false, "Global\\Elsewhere");
    if (!here.ok() || !count.ok() || !there.ok()) return 1;
    notes.send('c');
    never.receive();
    return 0;
  });
  ASSERT_EQ(notes.receive(), 'c');
  const std::optional<std::string> gone_folder = sync_detail::recorded_object_folder(gone);
  EXPECT_EQ(objects_of(root()), 2u);
  EXPECT_EQ(objects_in(gone_folder), 1u);
  ASSERT_EQ(testing::run_and_wait({PROGRAM_START}), 0);
  EXPECT_EQ(objects_of(root()), 2u) << "held objects stay";
  holder.kill_now();
  holder.wait();
  other.reset();  // the root goes
  ::setenv(MachineRoot::kEnvironmentVariable, mine.c_str(), 1);
  ASSERT_EQ(testing::run_and_wait({PROGRAM_START}), 0);
  EXPECT_EQ(objects_of(root()), 0u);
  EXPECT_FALSE(folder_exists(gone_folder)) << "a deleted root's folder goes with its last object";
}

TEST_F(StaleObjectSweep, AProgramThatExitsHoldingHandlesLeavesNoName) {
  ChildProcess child([&] {
    auto event = Event::create(EventReset::kManual, false, "Global\\Exiting");
    if (!event.ok()) return 1;
    std::exit(0);  // no destructor of the handle runs
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(objects_of(root()), 0u);
}

// Another root's lock held (by another user's program, or a stopped one)
// never holds up this root's new names or its programs' starts: that root's
// leftovers wait for a start of its own that finds its lock free.
TEST_F(StaleObjectSweep, AnotherRootsHeldLockNeverHoldsUpThisRoot) {
  auto other = std::make_unique<testing::TempMachineRoot>();
  const MachineRoot theirs = other->root();
  const std::string mine = root().directory().string();
  ::setenv(MachineRoot::kEnvironmentVariable, mine.c_str(), 1);
  const std::filesystem::path lock_file = theirs.run_dir() / "kobjects.lock";
  std::filesystem::create_directories(theirs.run_dir());
  // The maker lives until the holder has the lock, so no other program's
  // sweep can take its object before it becomes a leftover of a held root.
  NotePipe made;
  ChildProcess leaver([&] {
    ::setenv(MachineRoot::kEnvironmentVariable, theirs.directory().c_str(), 1);
    auto event = Event::create(EventReset::kManual, false, "Global\\LeftBehind");
    if (!event.ok()) return 1;
    made.send('m');
    ::pause();  // killed while holding it
    return 0;
  });
  ASSERT_EQ(made.receive(), 'm');
  NotePipe notes;
  std::optional<ChildProcess> holder;
  holder.emplace([&] {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
    notes.send('h');
    ::pause();  // holds it until killed
    return 0;
  });
  ASSERT_EQ(notes.receive(), 'h');
  leaver.kill_now();
  ASSERT_EQ(leaver.wait(), 128 + SIGKILL);
  ASSERT_EQ(objects_of(theirs), 1u);

  for (int i = 0; i < 10; ++i) {
    auto made = Event::create(EventReset::kManual, false, "Global\\Fresh" + std::to_string(i));
    ASSERT_TRUE(made.ok());
  }
  sync_detail::sweep_stale_named_objects();
  ASSERT_EQ(testing::run_and_wait({PROGRAM_START}), 0);
  ::setenv(MachineRoot::kEnvironmentVariable, theirs.directory().c_str(), 1);
  ASSERT_EQ(testing::run_and_wait({PROGRAM_START}), 0) << "a start of the held root itself does not wait either";
  ::setenv(MachineRoot::kEnvironmentVariable, mine.c_str(), 1);
  const int probe = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "all of it was done while the other lock was held";
  EXPECT_EQ(objects_of(theirs), 1u) << "the held root's leftover waits";

  holder->kill_now();
  holder->wait();
  ::setenv(MachineRoot::kEnvironmentVariable, theirs.directory().c_str(), 1);
  ASSERT_EQ(testing::run_and_wait({PROGRAM_START}), 0);
  ::setenv(MachineRoot::kEnvironmentVariable, mine.c_str(), 1);
  EXPECT_EQ(objects_of(theirs), 0u) << "swept by its root's next start once its lock is free";
  ::close(probe);
}

// A program prepares its root many times over: only its first preparation
// sweeps, and the next program of each root sweeps that root again.
TEST_F(StaleObjectSweep, APreparationSweepsOnceAProcessAndAgainInTheNextProgram) {
  ChildProcess isolated([&] {
    // No other program on this machine may sweep the leftovers meanwhile.
    if (!testing::use_own_shared_memory()) return 77;
    root().prepare();  // this process's first preparation is behind it
    testing::TempMachineRoot other;
    ::setenv(MachineRoot::kEnvironmentVariable, root().directory().c_str(), 1);
    ChildProcess holder([&] {
      auto here = Event::create(EventReset::kManual, false, "Global\\LeftHere");
      ::setenv(MachineRoot::kEnvironmentVariable, other.directory().c_str(), 1);
      auto there = Event::create(EventReset::kManual, false, "Global\\LeftThere");
      if (!here.ok() || !there.ok()) return 1;
      ::raise(SIGKILL);  // dies holding them: they are left behind
      return 0;
    });
    if (holder.wait() != 128 + SIGKILL) return 1;
    if (objects_of(root()) != 1 || objects_of(other.root()) != 1) return 2;
    root().prepare();
    other.root().prepare();
    if (objects_of(root()) != 1 || objects_of(other.root()) != 1) return 3;  // swept twice in one process
    if (testing::run_and_wait({PROGRAM_START}) != 0) return 4;
    // Another root that still has its folder is left to its own programs.
    if (objects_of(root()) != 0 || objects_of(other.root()) != 1) return 5;
    ::setenv(MachineRoot::kEnvironmentVariable, other.directory().c_str(), 1);
    if (testing::run_and_wait({PROGRAM_START}) != 0) return 4;
    if (objects_of(other.root()) != 0) return 5;
    return 0;
  });
  const int status = isolated.wait();
  if (status == 77) GTEST_SKIP() << "no /dev/shm of its own here";
  EXPECT_EQ(status, 0) << "1 no leftovers made, 2 they were swept at once, 3 a later preparation swept them,\n"
                          "4 the next program failed, 5 it left them, or swept another root's folder";
}

// The folder of a removed root, with an object still held in it beside a
// leftover: a sweep takes the leftover and keeps the folder's record, so a
// later sweep, once the holder is gone, takes the folder too.
TEST_F(StaleObjectSweep, AHeldObjectKeepsItsFoldersRecordForALaterSweep) {
  ChildProcess isolated([&] {
    if (!testing::use_own_shared_memory()) return 77;
    root().prepare();
    std::optional<testing::TempMachineRoot> other(std::in_place);
    ::setenv(MachineRoot::kEnvironmentVariable, other->directory().c_str(), 1);
    NotePipe notes;
    ChildProcess holder([&] {
      auto held = Event::create(EventReset::kManual, false, "Global\\StillHeld");
      if (!held.ok()) return 1;
      notes.send('h');
      ::pause();  // holds it until killed
      return 0;
    });
    if (notes.receive() != 'h') return 1;
    ChildProcess leaver([&] {
      auto left = Event::create(EventReset::kManual, false, "Global\\LeftOver");
      if (!left.ok()) return 1;
      ::raise(SIGKILL);  // dies holding it: it is left behind
      return 0;
    });
    if (leaver.wait() != 128 + SIGKILL) return 1;
    const std::optional<std::string> folder = sync_detail::recorded_object_folder(other->root());
    if (objects_in(folder) != 2) return 2;
    ::setenv(MachineRoot::kEnvironmentVariable, root().directory().c_str(), 1);
    other.reset();  // the root is removed while its object is held

    sync_detail::sweep_stale_named_objects();
    if (objects_in(folder) != 1) return 3;
    if (!std::filesystem::exists("/dev/shm/" + *folder + "/" + sync_detail::kFolderRootFile)) return 4;
    holder.kill_now();
    holder.wait();
    sync_detail::sweep_stale_named_objects();
    if (folder_exists(folder)) return 5;
    return 0;
  });
  const int status = isolated.wait();
  if (status == 77) GTEST_SKIP() << "no /dev/shm of its own here";
  EXPECT_EQ(status, 0) << "1 no objects made, 2 not both in the folder, 3 the sweep took the held one or left the\n"
                          "leftover, 4 the folder's record went with a held object, 5 the later sweep left the folder";
}

// A name whose holders all died is made anew, not opened as it was left.
TEST_F(StaleObjectSweep, ANameALeftoverHoldsIsMadeAnew) {
  ChildProcess holder([&] {
    auto event = Event::create(EventReset::kManual, true, "Global\\Dies");
    if (!event.ok()) return 1;
    ::raise(SIGKILL);
    return 0;
  });
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  EXPECT_EQ(objects_of(root()), 1u);
  EXPECT_FALSE(Event::open("Global\\Dies").ok());
  auto fresh = Event::create(EventReset::kManual, false, "Global\\Dies");
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh.already_existed);
  EXPECT_EQ(fresh.object.wait(0), kWaitTimedOut) << "the leftover's signal is gone with it";
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

class LockSemaphoreCounts : public testing::MachineRootTest {};

TEST_F(LockSemaphoreCounts, EveryCountOfManyKilledTakersComesBack) {
  const struct {
    int takers;
    int counts;
  } cases[] = {{36, 40}, {140, 140}, {200, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.takers) + " takers of " + std::to_string(c.counts));
    const std::string name = "Local\\Pool" + std::to_string(c.counts);
    auto semaphore = Semaphore::create(c.counts, c.counts, name, ObjectFlags::kLockObject);
    ASSERT_TRUE(semaphore.ok());
    NotePipe notes;
    NotePipe never;
    std::vector<std::unique_ptr<testing::ChildProcess>> takers;
    for (int i = 0; i < c.takers; ++i) {
      takers.push_back(std::make_unique<testing::ChildProcess>([&] {
        auto pool = Semaphore::open(name);
        if (!pool.ok() || pool.object.wait(5000) != kWaitObject0) return 1;
        notes.send('t');
        never.receive();
        return 0;
      }));
    }
    for (int i = 0; i < c.takers; ++i) ASSERT_EQ(notes.receive(), 't');
    for (auto& taker : takers) taker->kill_now();
    for (auto& taker : takers) taker->wait();
    for (int i = 0; i < c.counts; ++i) ASSERT_EQ(semaphore.object.wait(0), kWaitObject0) << "count " << i;
    EXPECT_EQ(semaphore.object.wait(0), kWaitTimedOut);
  }
}

// More holding processes than the table of holders records: every free
// count is had, and each comes back when its taker releases it.
TEST_F(LockSemaphoreCounts, ProcessesPastTheRecordedHoldersStillTakeFreeCounts) {
  constexpr int kTakers = 130;
  constexpr int kCounts = 140;
  auto semaphore = Semaphore::create(kCounts, kCounts, "Local\\WidePool", ObjectFlags::kLockObject);
  ASSERT_TRUE(semaphore.ok());
  NotePipe taken;
  NotePipe go;
  std::vector<std::unique_ptr<testing::ChildProcess>> takers;
  for (int i = 0; i < kTakers; ++i) {
    takers.push_back(std::make_unique<testing::ChildProcess>([&] {
      auto pool = Semaphore::open("Local\\WidePool");
      if (!pool.ok()) return 1;
      const bool took = pool.object.wait(0) == kWaitObject0;
      taken.send(took ? 't' : 'b');
      if (!took) return 2;
      go.receive();
      return pool.object.release() == kErrorSuccess ? 0 : 3;
    }));
  }
  int took = 0;
  for (int i = 0; i < kTakers; ++i) took += taken.receive() == 't';
  EXPECT_EQ(took, kTakers) << "no taker is refused while counts are free";
  int left = 0;
  while (semaphore.object.wait(0) == kWaitObject0) ++left;
  EXPECT_EQ(left, kCounts - kTakers);
  ASSERT_EQ(semaphore.object.release(left), kErrorSuccess);

  for (int i = 0; i < kTakers; ++i) go.send('g');
  for (auto& taker : takers) EXPECT_EQ(taker->wait(), 0);
  int back = 0;
  while (semaphore.object.wait(0) == kWaitObject0) ++back;
  EXPECT_EQ(back, kCounts) << "every count came back";
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

class RootObjectLock : public testing::MachineRootTest {};

// A process stopped while it holds the root's object lock holds no other
// program for longer than the bound, and the one that gives up says who.
TEST_F(RootObjectLock, AHolderThatNeverLetsGoCostsABoundedWaitAndIsNamed) {
  ASSERT_EQ(::setenv("DUNE9X_ROOT_LOCK_WAIT_MS", "300", 1), 0);
  testing::StoppedLockHolder holder(root().run_dir() / "kobjects.lock");
  ASSERT_TRUE(holder.holds());
  ::testing::internal::CaptureStderr();
  auto blocked = Event::create(EventReset::kManual, false, "Global\\Blocked");
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(blocked.error, kErrorTimeout);
  EXPECT_NE(told.find("held by process " + std::to_string(holder.pid())), std::string::npos) << told;

  holder.end();
  ::unsetenv("DUNE9X_ROOT_LOCK_WAIT_MS");
  EXPECT_TRUE(Event::create(EventReset::kManual, false, "Global\\Blocked").ok()) << "the lock is free again";
}

}  // namespace
}  // namespace platform
