// The ability, button and reset exports against the emulated scanner, and
// bringing the driver up again and again: repeated InitializeDriver leaks
// nothing, and InitializeScanner leaves a running job's objects alone.
#include <dirent.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "emulator/core/bus.h"
#include "oemdriver/abilities/ability_api.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/tests/driver_test_support.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"

namespace oem::testing {
namespace {

// The count includes the "." and ".." entries and the descriptor opendir itself holds. These
// extras are the same on each call, so only differences between two counts mean anything. A folder
// that cannot be opened counts as 0.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// Stops at the first NUL or at the width, whichever comes first, as a field filled to its end has
// no terminator.
std::string Text(const std::uint8_t* at, std::size_t width) {
  return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), width));
}

class AbilitiesOnDevice : public BridgeDeviceTest {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can rely on an
  // initialised driver and scanner. TearDown still runs.
  void SetUp() override {
    BridgeDeviceTest::SetUp();
    ResetDriverState();
    Driver().io_timings.lock_wait_ms = 300;
    ASSERT_EQ(api::InitializeDriver(), 1);
    ASSERT_EQ(api::InitializeScanner(), 1) << Driver().Status().error_code;
  }
  void TearDown() override {
    ResetDriverState();
    CloseDebugLog();
    BridgeDeviceTest::TearDown();
  }
  // Counts one command per line of the trace, so a test must clear the trace just before the calls
  // it measures.
  std::size_t Commands() {
    const std::string trace = Control("trace 1");
    return static_cast<std::size_t>(std::count(trace.begin(), trace.end(), '\n'));
  }
};

TEST_F(AbilitiesOnDevice, AbilityRecordsOfTheEmulatedScanner) {
  std::array<std::uint8_t, 142> ex{};
  ASSERT_EQ(api::GetScannerAbilityEx(ex.data()), 1);
  EXPECT_EQ(Text(ex.data(), 8), "KESTREL");
  EXPECT_EQ(Text(ex.data() + 12, 20), "DUNE9X");
  EXPECT_EQ(Text(ex.data() + 32, 4), "1.00");
  EXPECT_EQ(Text(ex.data() + 40, 8), "USB");
  EXPECT_EQ(Text(ex.data() + 52, 8), "USB ");
  // These four values are what the feature 31 rules in InquiryToAbilityEx produce: a count of five
  // with flag 1, and 8 in bytes 111 and 112.
  EXPECT_EQ(ex[106], 5);
  EXPECT_EQ(ex[107], 1);
  EXPECT_EQ(ex[111], 8);
  EXPECT_EQ(ex[112], 8);
  EXPECT_EQ(ex[84] | ex[85] << 8, 2592);  // maximum ADF width
  EXPECT_EQ(ex[90] | ex[91] << 8, 600);
  std::array<std::uint8_t, 44> ab{};
  ASSERT_EQ(api::GetScannerAbility(ab.data()), 1);
  // The short record copies seven bytes untrimmed, so the padding space shows here but not in the
  // long record.
  EXPECT_EQ(Text(ab.data(), 8), "DUNE9X ");
  EXPECT_EQ(ab[21], 0x44);
  // The stored INQUIRY serves unit 0 without a command.
  Control("trace 1 clear");
  ASSERT_EQ(api::GetLogicalScannerAbilityEx(ex.data(), 0), 1);
  EXPECT_EQ(Commands(), 0u);
}

TEST_F(AbilitiesOnDevice, LogicalUnitsAndBadArguments) {
  std::array<std::uint8_t, 142> ex{};
  ASSERT_EQ(api::GetLogicalScannerAbilityEx(ex.data(), 1), 1);  // asked of the device
  EXPECT_EQ(api::GetLogicalScannerAbility(ex.data(), 8), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
  EXPECT_EQ(api::GetScannerAbilityEx(nullptr), 0);
  EXPECT_EQ(api::InitialButton(nullptr), 0);
  EXPECT_EQ(api::ReadPushButton(nullptr), 0);
  // None of the calls above, refused ones included, may leave the device lock held.
  EXPECT_FALSE(Driver().current_io->LockHeld());
}

TEST_F(AbilitiesOnDevice, ButtonsAndTheRecordDuringAJob) {
  std::array<std::uint8_t, 24> initial{};
  // The 0xEE filling exposes bytes the call does not write. With 3 and 1 as the only other values,
  // 22 zeros prove that all 24 bytes were set.
  initial.fill(0xEE);
  ASSERT_EQ(api::InitialButton(initial.data()), 1);
  EXPECT_EQ(initial[0], 3);  // INQUIRY byte 50 has bit 0x40
  EXPECT_EQ(initial[4], 1);  // one button
  EXPECT_EQ(std::count(initial.begin(), initial.end(), 0), 22);

  Control("button 1 0");
  std::array<std::uint8_t, 16> state{};
  state.fill(0xEE);
  ASSERT_EQ(api::ReadPushButton(state.data()), 1);
  EXPECT_EQ(state[0] & 0x80, 0x80);
  EXPECT_EQ(std::vector<std::uint8_t>(state.begin() + 8, state.end()), std::vector<std::uint8_t>(8, 0));

  // Sets the button again, so the zeros expected below cannot come from an idle device; they show
  // that a running job gets a cleared record and no command is sent.
  Control("button 1 0");
  Control("trace 1 clear");
  Driver().APjobWorking = true;
  state.fill(0xEE);
  EXPECT_EQ(api::ReadPushButton(state.data()), 1);
  EXPECT_EQ(state, (std::array<std::uint8_t, 16>{}));
  EXPECT_EQ(Commands(), 0u);
  Driver().APjobWorking = false;
  EXPECT_EQ(api::CheckPushButton(), 1);
  EXPECT_EQ(api::ResetPushButton(), 1);
}

TEST_F(AbilitiesOnDevice, ResetScannerBringsItAllUpAgain) {
  // The log must be on before the reset, because its return line is looked for below.
  EnableDebugLog(root());
  ASSERT_EQ(api::ResetScanner(), 1) << Driver().Status().error_code;
  ASSERT_TRUE(Driver().HasCurrent());
  std::array<std::uint8_t, 142> ex{};
  EXPECT_EQ(api::GetScannerAbilityEx(ex.data()), 1);
  const std::string log = ReadDebugLog(root());
  EXPECT_NE(log.find("<= ResetScanner ret = 1"), std::string::npos);
  EXPECT_NE(log.find("<= GetScannerAbilityEx ret = 1"), std::string::npos);
}

TEST_F(AbilitiesOnDevice, RepeatedInitializeDriverLeaksNothing) {
  ASSERT_EQ(api::InitializeDriver(), 1);
  const std::size_t descriptors = OpenDescriptors();
  // So many rounds make even one descriptor lost per call stand out clearly.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(api::InitializeDriver(), 1);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // The adapter's retry stages: terminate, initialise, again and again.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(api::TerminateDriver(), 1);
    ASSERT_EQ(api::InitializeDriver(), 1);
    ASSERT_EQ(api::InitializeScanner(), 1);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(AbilitiesOnDevice, InitializeScannerWhileAJobRunsFreesNothingItUses) {
  // Kept to compare at the end: the refused calls must leave the very same objects in place.
  IoObject* job_io = Driver().current_io;
  CScanner* job_model = Driver().current_model;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> commands{0};
  std::atomic<bool> started{false};
  // The job: holds the device lock for its whole length and keeps using the
  // current objects.
  {
    // The flag changes under lifecycle_mutex, so whoever holds that mutex sees it stay put.
    std::lock_guard lifecycle(Driver().lifecycle_mutex);
    Driver().APjobWorking = true;
  }
  std::thread job([&] {
    if (!job_io->IoLockStart()) {
      ++failures;
      // Must be set on failure too, or the main thread would wait for it forever.
      started = true;
      return;
    }
    started = true;
    // Goes on for at least five commands even when stop arrives early, so the objects are really
    // used.
    while (!stop || commands < 5) {
      if (!job_io->TestUnitReady() || !job_model->IsFeatureSupported(31)) ++failures;
      ++commands;
    }
    job_io->IoLockEnd();
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(api::InitializeScanner(), 0);
    EXPECT_EQ(Driver().Status(), (StatusPair{150, 2000}));
  }
  EXPECT_EQ(api::InitializeDriver(), 0);
  stop = true;
  // The flag is cleared only after the join, when the job has made its last use of the objects.
  job.join();
  {
    std::lock_guard lifecycle(Driver().lifecycle_mutex);
    Driver().APjobWorking = false;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Driver().current_io, job_io);
  EXPECT_EQ(Driver().current_model, job_model);
  // The refusal ends with the job: the same call now succeeds.
  EXPECT_EQ(api::InitializeScanner(), 1);
}

}  // namespace
}  // namespace oem::testing
