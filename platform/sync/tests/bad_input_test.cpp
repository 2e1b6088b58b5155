// Bad names, counts, flags, handles and wait lists: each a clear error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sync/kernel_objects.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

using BadInputTest = testing::MachineRootTest;

// Passes unusable names, counts, flags, handles and wait lists to the public event, semaphore and
// mutex calls and compares the exact result. Several tests also try the nearest valid input, such
// as a name of 260 units beside one of 261, so that a check which refuses too much fails too. The
// last test points the environment at a missing machine root and therefore does without the
// fixture the others share.
TEST_F(BadInputTest, InvalidNamesAreRefused) {
  struct Case {
    std::string name;
    Win32Error error;
  };
  // The cases cover a prefix with nothing behind it, a stray backslash, and session numbers that
  // are not digits, empty or too high. The name with a NUL is built with its length, 10, because a
  // plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"Global\\", kErrorInvalidName},
      {"Local\\", kErrorInvalidName},
      {"a\\b", kErrorPathNotFound},
      {"Global\\a\\b", kErrorPathNotFound},
      {"Session\\x\\a", kErrorPathNotFound},
      {"Session\\\\a", kErrorPathNotFound},
      {"Session\\4294967295\\a", kErrorPathNotFound},
      {std::string("nul\0inside", 10), kErrorInvalidName},
      {"bad\xff utf8", kErrorInvalidName},
      {std::string(261, 'n'), kErrorFilenameExcedRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Event::create(EventReset::kManual, false, c.name).error, c.error);
    EXPECT_EQ(Event::open(c.name).error, c.error);
    EXPECT_EQ(Semaphore::create(1, 1, c.name).error, c.error);
    EXPECT_EQ(Mutex::open(c.name).error, c.error);
  }
  // The limit itself is still allowed.
  EXPECT_TRUE(Event::create(EventReset::kManual, false, std::string(260, 'n')).ok());
}

TEST_F(BadInputTest, OpenWithoutANameIsRefused) {
  EXPECT_EQ(Event::open("").error, kErrorInvalidParameter);
  EXPECT_EQ(Semaphore::open("").error, kErrorInvalidParameter);
  EXPECT_EQ(Mutex::open("").error, kErrorInvalidParameter);
}

TEST_F(BadInputTest, SemaphoreCountsOutOfRangeAreRefused) {
  struct Case {
    std::int32_t initial;
    std::int32_t maximum;
  };
  // In order: a maximum of zero, a negative initial count, an initial count above the maximum, and
  // a negative maximum.
  for (Case c : {Case{0, 0}, Case{-1, 1}, Case{2, 1}, Case{0, -5}}) {
    SCOPED_TRACE(std::to_string(c.initial) + "/" + std::to_string(c.maximum));
    EXPECT_EQ(Semaphore::create(c.initial, c.maximum).error, kErrorInvalidParameter);
    EXPECT_EQ(Semaphore::create(c.initial, c.maximum, "Local\\S").error, kErrorInvalidParameter);
  }
  EXPECT_EQ(Semaphore::open("Local\\S").error, kErrorFileNotFound);  // nothing was made
}

TEST_F(BadInputTest, LockFlagOnlyOnAutoResetEventsAndSemaphores) {
  EXPECT_EQ(Event::create(EventReset::kManual, true, "Local\\L", ObjectFlags::kLockObject).error,
            kErrorInvalidParameter);
  EXPECT_EQ(Event::create(EventReset::kAuto, true, "Local\\L", static_cast<ObjectFlags>(8)).error,
            kErrorInvalidFlags);
  // The name used in both refused calls is still free for a valid one.
  EXPECT_TRUE(Event::create(EventReset::kAuto, true, "Local\\L", ObjectFlags::kLockObject).ok());
}

TEST_F(BadInputTest, InvalidHandlesFailClearly) {
  // Default-constructed handles refer to no object.
  Event event;
  Semaphore semaphore;
  Mutex mutex;
  EXPECT_FALSE(event.set());
  EXPECT_FALSE(event.reset());
  EXPECT_EQ(event.wait(0), kWaitFailed);
  EXPECT_EQ(semaphore.release(), kErrorInvalidHandle);
  EXPECT_EQ(mutex.release(), kErrorInvalidHandle);
  auto real = Event::create(EventReset::kManual, true);
  const WaitHandle* with_invalid[] = {&real.object, &event};
  // The first entry is already signalled, so this shows that a ready object does not hide a bad
  // entry behind it.
  EXPECT_EQ(wait_for_multiple_objects(with_invalid, false, 0), kWaitFailed);
  const WaitHandle* with_null[] = {&real.object, nullptr};
  EXPECT_EQ(wait_for_multiple_objects(with_null, false, 0), kWaitFailed);
}

TEST_F(BadInputTest, WaitListsOfWrongLengthFail) {
  auto event = Event::create(EventReset::kManual, true);
  EXPECT_EQ(wait_for_multiple_objects({}, false, 0), kWaitFailed);
  std::vector<const WaitHandle*> too_many(kMaximumWaitObjects + 1, &event.object);
  EXPECT_EQ(wait_for_multiple_objects(too_many, false, 0), kWaitFailed);
  std::vector<const WaitHandle*> most(kMaximumWaitObjects, &event.object);
  // A full list is accepted. All its entries are the same signalled event, and the first index is
  // the one reported.
  EXPECT_EQ(wait_for_multiple_objects(most, false, 0), kWaitObject0);
  const WaitHandle* two[] = {&event.object, &event.object};
  EXPECT_EQ(wait_for_multiple_objects(two, true, 0), kWaitFailed);  // wait-all is not offered
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The environment belongs to the whole test program, so the variable is removed at the end to keep
// it from later tests.
TEST(BadRootTest, NamedObjectsOfAMissingMachineRootAreRefused) {
  ::setenv(MachineRoot::kEnvironmentVariable, "/nonexistent-dune9x-root/machine", 1);
  EXPECT_EQ(Event::create(EventReset::kManual, false, "Local\\NoRoot").error, kErrorPathNotFound);
  EXPECT_TRUE(Event::create(EventReset::kManual, false).ok());  // unnamed ones need no root
  ::unsetenv(MachineRoot::kEnvironmentVariable);
}

}  // namespace
}  // namespace platform
