// Events, semaphores and mutexes within one process: states, counts,
// ownership, time-outs, names and namespaces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process/session.h"
#include "platform/sync/kernel_objects.h"
#include "platform/sync/named_store.h"
#include "platform/sync/object_folder.h"
#include "platform/sync/object_name.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Checks how events, semaphores and mutexes behave when one thread drives them, so the waits that
// may fail have a zero or 20 ms time-out and return instead of hanging. Each test creates its
// objects, changes them through their handles and reads the state back from wait codes, error
// codes or a second handle on the same name. Named objects are looked up under the machine root
// and session that the environment gives at that moment. Tests that change these variables
// therefore affect each later lookup in the process.
class KernelObjectsTest : public testing::MachineRootTest {
 protected:
  // Runs even when an ASSERT ends a test early, so a session number set by one test cannot
  // redirect the Local names of the next one in the same process.
  void TearDown() override { ::unsetenv(kSessionEnvironmentVariable); }
};

// A successful wait does not use up a manual-reset event: two waits in a row succeed, and the wait
// after reset() times out.
TEST_F(KernelObjectsTest, ManualResetEventStaysSetUntilReset) {
  auto event = Event::create(EventReset::kManual, false);
  ASSERT_TRUE(event.ok());
  EXPECT_EQ(event.object.wait(0), kWaitTimedOut);
  EXPECT_TRUE(event.object.set());
  EXPECT_EQ(event.object.wait(0), kWaitObject0);
  EXPECT_EQ(event.object.wait(0), kWaitObject0);
  EXPECT_TRUE(event.object.reset());
  EXPECT_EQ(event.object.wait(0), kWaitTimedOut);
}

// Both passes run the same steps, so named and unnamed events must agree. The event starts set,
// which lets the first wait succeed without a call to set().
TEST_F(KernelObjectsTest, AutoResetEventIsTakenByOneWait) {
  for (const char* name : {"", "Local\\Auto"}) {
    SCOPED_TRACE(name);
    auto event = Event::create(EventReset::kAuto, true, name);
    ASSERT_TRUE(event.ok());
    EXPECT_EQ(event.object.wait(0), kWaitObject0);
    EXPECT_EQ(event.object.wait(0), kWaitTimedOut);
    event.object.set();
    event.object.set();  // two sets, one signal
    EXPECT_EQ(event.object.wait(0), kWaitObject0);
    EXPECT_EQ(event.object.wait(0), kWaitTimedOut);
  }
}

TEST_F(KernelObjectsTest, FiniteTimeOutsReturnWaitTimeout) {
  auto event = Event::create(EventReset::kAuto, false, "Local\\Never");
  auto semaphore = Semaphore::create(0, 1);
  ASSERT_TRUE(event.ok() && semaphore.ok());
  EXPECT_EQ(event.object.wait(20), kWaitTimedOut);
  EXPECT_EQ(semaphore.object.wait(20), kWaitTimedOut);
  // The array holds pointers into the two results above, which must outlive both waits. Passing
  // false asks for any one object, and neither is ever signalled here.
  const WaitHandle* both[] = {&event.object, &semaphore.object};
  EXPECT_EQ(wait_for_multiple_objects(both, false, 20), kWaitTimedOut);
  EXPECT_EQ(wait_for_multiple_objects(both, false, 0), kWaitTimedOut);
}

TEST_F(KernelObjectsTest, SemaphoreCountsAndReportsThePreviousCount) {
  auto semaphore = Semaphore::create(1, 3, "Global\\Sem");
  ASSERT_TRUE(semaphore.ok());
  EXPECT_EQ(semaphore.object.wait(0), kWaitObject0);
  EXPECT_EQ(semaphore.object.wait(0), kWaitTimedOut);
  std::int32_t previous = -1;
  EXPECT_EQ(semaphore.object.release(2, &previous), kErrorSuccess);
  EXPECT_EQ(previous, 0);
  // The count is 2 of at most 3, so adding 2 would make 4. The release is refused whole rather
  // than topped up to 3, which is why the next release of 1 still reports 2 as the previous count.
  EXPECT_EQ(semaphore.object.release(2, &previous), kErrorTooManyPosts);
  EXPECT_EQ(previous, 0);  // untouched by the refused release
  EXPECT_EQ(semaphore.object.release(1, &previous), kErrorSuccess);
  EXPECT_EQ(previous, 2);
  // A release has to add at least one; zero and negative amounts get a different error from an
  // overfull count.
  EXPECT_EQ(semaphore.object.release(0), kErrorInvalidParameter);
  EXPECT_EQ(semaphore.object.release(-1), kErrorInvalidParameter);
}

// Creation with true counts as the first hold and the wait adds a second, so two releases succeed
// and the third finds no owner.
TEST_F(KernelObjectsTest, MutexIsReentrantAndOwned) {
  auto mutex = Mutex::create(true, "Local\\Mine");
  ASSERT_TRUE(mutex.ok());
  EXPECT_EQ(mutex.object.wait(0), kWaitObject0);
  EXPECT_EQ(mutex.object.release(), kErrorSuccess);
  EXPECT_EQ(mutex.object.release(), kErrorSuccess);
  EXPECT_EQ(mutex.object.release(), kErrorNotOwner);
  // Creating an existing mutex does not make the caller its owner.
  auto again = Mutex::create(true, "Local\\Mine");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.already_existed);
  // Both holds were given back above, so the mutex is free here. The refusal shows that the
  // request for initial ownership was ignored for an existing mutex.
  EXPECT_EQ(again.object.release(), kErrorNotOwner);
}

TEST_F(KernelObjectsTest, WaitForAnyGivesTheFirstSignalledIndex) {
  auto a = Event::create(EventReset::kManual, false);
  auto b = Event::create(EventReset::kAuto, false, "Local\\B");
  auto c = Semaphore::create(0, 2);
  const WaitHandle* handles[] = {&a.object, &b.object, &c.object};
  c.object.release(1);
  // This wait also takes the semaphore's only count, bringing it back to 0 before the next
  // release.
  EXPECT_EQ(wait_for_multiple_objects(handles, false, 0), kWaitObject0 + 2);
  b.object.set();
  c.object.release(1);
  // Both index 1 and index 2 are ready, and the lower one wins. Only the event is consumed; the
  // semaphore keeps its count, so the next call returns index 2 and the one after that times out.
  EXPECT_EQ(wait_for_multiple_objects(handles, false, 0), kWaitObject0 + 1);
  EXPECT_EQ(wait_for_multiple_objects(handles, false, 0), kWaitObject0 + 2);
  EXPECT_EQ(wait_for_multiple_objects(handles, false, 0), kWaitTimedOut);
}

TEST_F(KernelObjectsTest, CreateTellsWhetherTheObjectExistedAndOpenFindsIt) {
  auto first = Event::create(EventReset::kManual, true, "Global\\Shared");
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first.already_existed);
  auto second = Event::create(EventReset::kAuto, false, "Global\\Shared");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second.already_existed);
  EXPECT_EQ(second.object.wait(0), kWaitObject0);  // manual, set: the first creation stands
  auto opened = Event::open("Global\\Shared");
  ASSERT_TRUE(opened.ok());
  // The wait on the second handle left this manual event set, so the reset is what clears it.
  // Seeing that through the third handle proves that they share one state.
  first.object.reset();
  EXPECT_FALSE(opened.object.is_signalled());
}

TEST_F(KernelObjectsTest, ClosingTheLastHandleDestroysTheObject) {
  auto event = Event::create(EventReset::kManual, true, "Local\\Gone");
  ASSERT_TRUE(event.ok());
  // A copied handle keeps the object alive by itself, so closing the original does not remove the
  // name.
  Event copy = event.object;
  event.object.close();
  // The handle opened here is a temporary that ends with the statement, leaving the copy as the
  // last holder.
  EXPECT_TRUE(Event::open("Local\\Gone").ok());
  copy.close();
  EXPECT_EQ(Event::open("Local\\Gone").error, kErrorFileNotFound);
}

TEST_F(KernelObjectsTest, NamesOfAnotherKindOfObjectAreRefused) {
  auto event = Event::create(EventReset::kManual, false, "Local\\Taken");
  ASSERT_TRUE(event.ok());
  // All three kinds share one set of names, so both create and open report a kind mismatch rather
  // than making a second object or saying that none was found.
  EXPECT_EQ(Semaphore::create(1, 1, "Local\\Taken").error, kErrorInvalidHandle);
  EXPECT_EQ(Mutex::create(false, "Local\\Taken").error, kErrorInvalidHandle);
  EXPECT_EQ(Semaphore::open("Local\\Taken").error, kErrorInvalidHandle);
  EXPECT_EQ(Mutex::open("Local\\Taken").error, kErrorInvalidHandle);
  EXPECT_FALSE(Mutex::open("Local\\Taken").object.valid());
}

TEST_F(KernelObjectsTest, NamesAreCaseSensitiveAndPrefixesAreNot) {
  auto event = Event::create(EventReset::kManual, false, "Global\\Name");
  ASSERT_TRUE(event.ok());
  EXPECT_TRUE(Event::open("GLOBAL\\Name").ok());
  EXPECT_EQ(Event::open("Global\\NAME").error, kErrorFileNotFound);
}

TEST_F(KernelObjectsTest, GlobalAndSessionNamespacesAreKeptApart) {
  ::setenv(kSessionEnvironmentVariable, "1", 1);
  auto global = Event::create(EventReset::kManual, false, "Global\\X");
  auto local = Event::create(EventReset::kManual, false, "Local\\X");
  ASSERT_TRUE(global.ok() && local.ok());
  EXPECT_FALSE(local.already_existed);
  EXPECT_TRUE(Event::create(EventReset::kManual, false, "X").already_existed);  // bare = Local
  // Session 1 is current, so this spelled-out form reaches the same object as Local\X.
  EXPECT_TRUE(Event::open("Session\\1\\X").ok());

  ::setenv(kSessionEnvironmentVariable, "2", 1);
  // The session 1 object is still held by this test. It is not found because the session is read
  // again at each lookup, not fixed at first use.
  EXPECT_EQ(Event::open("Local\\X").error, kErrorFileNotFound);
  EXPECT_TRUE(Event::open("Global\\X").ok());

  // Session 0 has no local namespace of its own.
  ::setenv(kSessionEnvironmentVariable, "0", 1);
  // No Local\X was made in session 0; the lookup succeeds because it falls to the Global\X object
  // held above.
  EXPECT_TRUE(Event::open("Local\\X").ok());
}

TEST_F(KernelObjectsTest, MachineRootsNeverShareObjects) {
  auto event = Event::create(EventReset::kManual, false, "Global\\PerRoot");
  ASSERT_TRUE(event.ok());
  testing::TempMachineRoot other;  // points DUNE9X_ROOT elsewhere
  // The event is still open, so the name is missing because of the changed root and not because
  // the object has gone.
  EXPECT_EQ(Event::open("Global\\PerRoot").error, kErrorFileNotFound);
}

// A root's objects and their folder are the owner's alone, whatever the
// root's mode: one its group may read is closed to it again, one its group
// may write (where a member could have planted anything) gets no object.
TEST_F(KernelObjectsTest, NamedObjectsAreTheOwnersAloneAndAnOpenRootGetsNone) {
  // Pairs a mode for the root directory with whether creating a named object there must succeed.
  struct Case {
    const char* name;
    mode_t root;
    bool made;
  } cases[] = {{"an owner's root", 0700, true}, {"a root its group may read", 0750, true},
               {"a root its group may write", 0770, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempMachineRoot machine;  // points DUNE9X_ROOT there
    // The mode has to be set before the create call, which is where the root is accepted or
    // refused.
    ASSERT_EQ(::chmod(machine.directory().c_str(), c.root), 0);
    auto event = Event::create(EventReset::kManual, false, "Global\\Modes");
    // std::get throws if the parse result holds something other than an ObjectName, which fails
    // the test.
    auto parsed = std::get<sync_detail::ObjectName>(sync_detail::parse_object_name("Global\\Modes"));
    const std::string path = sync_detail::object_path_for(machine.root(), parsed).value_or("");
    struct stat st {};
    if (!c.made) {
      EXPECT_FALSE(event.ok());
      // A refused create may leave no object path at all or a path with no file behind it; both
      // count as nothing made.
      EXPECT_TRUE(path.empty() || ::stat(path.c_str(), &st) != 0) << path;
      ASSERT_EQ(::chmod(machine.directory().c_str(), 0700), 0);
      continue;
    }
    ASSERT_TRUE(event.ok());
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps only the permission bits. The expected 0600 is the same for roots of mode
    // 0700 and 0750, so group access to the root does not carry over to the object.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(std::filesystem::path(path).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  ::setenv(MachineRoot::kEnvironmentVariable, root().directory().c_str(), 1);
}

TEST_F(KernelObjectsTest, WaitForEventUnderMutexReturnsWithTheMutexHeld) {
  // Set beforehand because the call below takes no time-out and no other thread could signal the
  // event.
  auto event = Event::create(EventReset::kAuto, true);
  auto mutex = Mutex::create(true);
  EXPECT_EQ(wait_for_event_under_mutex(event.object, mutex.object), 0u);
  EXPECT_EQ(mutex.object.release(), kErrorSuccess);
  // One release succeeded and this one is refused, so the mutex came back from the wait held
  // exactly once.
  EXPECT_EQ(mutex.object.release(), kErrorNotOwner);
  // Without the mutex there is nothing to release: the wait fails at once.
  EXPECT_EQ(wait_for_event_under_mutex(event.object, mutex.object), kWaitFailed);
}

}  // namespace
}  // namespace platform
