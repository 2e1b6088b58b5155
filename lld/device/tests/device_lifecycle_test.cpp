// The device object's states, its cross-process lock and the HAL's notices,
// on the fake OEM library.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lld/device/tests/device_fixture.h"
#include "lld/oem/tavrium_oem.h"
#include "platform/sync/tests/child_process.h"
#include "platform/testing/install_file.h"

namespace lld {
namespace {

using testing::TestDevice;

// Drives device objects through opening, locking, control codes and closing, and checks the
// result, the state left behind and the calls that reached the fake library. The devices share one
// process-wide library object, so the tests also watch its load count and loaded flag. TakeLog
// empties the call log as it returns it, which is why tests call it just before the step they
// measure. Locks go beyond the process, and one test holds the scanner from a child.
class DeviceLifecycle : public testing::DeviceFixture {};

enum class Op { kOpen, kClose, kLock, kUnlock, kResetHardware, kCancel, kInfo, kResetSettings };

const char* Name(Op op) {
  // Indexed by the enumerator's value, so the names must stay in the order of Op.
  static const char* const names[] = {"open", "close", "lock", "unlock", "reset", "cancel", "info", "reset-settings"};
  return names[static_cast<int>(op)];
}

TEST_F(DeviceLifecycle, StateTable) {
  struct Case {
    std::uint32_t from;
    Op op;
    LLDError result;
    std::uint32_t to;
  };
  const Case cases[] = {
      {0, Op::kOpen, LLD_OK, 1},
      {0, Op::kClose, LLD_ERR_WRONG_SEQUENCE, 0},
      {0, Op::kLock, LLD_ERR_WRONG_SEQUENCE, 0},
      {0, Op::kUnlock, LLD_ERR_WRONG_SEQUENCE, 0},
      {0, Op::kResetHardware, LLD_ERR_WRONG_SEQUENCE, 0},
      {0, Op::kCancel, LLD_OK, 0},
      {0, Op::kInfo, LLD_ERR_WRONG_SEQUENCE, 0},
      {0, Op::kResetSettings, LLD_ERR_WRONG_SEQUENCE, 0},
      {1, Op::kOpen, LLD_ERR_WRONG_SEQUENCE, 1},
      {1, Op::kClose, LLD_OK, 0},
      {1, Op::kLock, LLD_OK, 2},
      {1, Op::kUnlock, LLD_ERR_WRONG_SEQUENCE, 1},
      {1, Op::kResetHardware, LLD_ERR_WRONG_SEQUENCE, 1},
      {1, Op::kCancel, LLD_OK, 1},
      {1, Op::kInfo, LLD_OK, 1},
      {1, Op::kResetSettings, LLD_OK, 1},
      {2, Op::kOpen, LLD_ERR_WRONG_SEQUENCE, 2},
      {2, Op::kClose, LLD_OK, 0},
      {2, Op::kLock, LLD_ERR_WRONG_SEQUENCE, 2},
      {2, Op::kUnlock, LLD_OK, 1},
      {2, Op::kResetHardware, LLD_OK, 2},
      {2, Op::kCancel, LLD_OK, 2},
      {2, Op::kInfo, LLD_OK, 2},
      {2, Op::kResetSettings, LLD_OK, 2},
      {3, Op::kLock, LLD_ERR_WRONG_SEQUENCE, 3},
      {3, Op::kUnlock, LLD_OK, 1},
      {3, Op::kResetHardware, LLD_ERR_WRONG_SEQUENCE, 3},
      {3, Op::kResetSettings, LLD_ERR_WRONG_SEQUENCE, 3},
      {3, Op::kClose, LLD_OK, 0},
      {4, Op::kCancel, LLD_OK, 2},
      {4, Op::kUnlock, LLD_OK, 1},
      {4, Op::kResetHardware, LLD_ERR_WRONG_SEQUENCE, 4},
      {4, Op::kClose, LLD_OK, 0},
      {5, Op::kUnlock, LLD_OK, 1},
      {5, Op::kResetHardware, LLD_ERR_WRONG_SEQUENCE, 5},
      {5, Op::kInfo, LLD_OK, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + Name(c.op));
    // A new device for each row. Rows such as {2, kInfo} end locked and never close it, so
    // destroying the device has to release both the lock and the library reference; the counts
    // after the loop depend on that.
    TestDevice device;
    // The device gets to its state by real calls as far as it can, because ForceStatus changes the
    // number alone. A row from 4 opens, locks (state 2) and is then forced to 4, so its unlock or
    // close has a real lock to release.
    if (c.from >= 1) {
      ASSERT_EQ(device.OpenScanner(), LLD_OK);
    }
    if (c.from >= 2) {
      ASSERT_EQ(Lock(device, {0}), LLD_OK);
    }
    device.ForceStatus(c.from);
    std::string text;
    // No row expects this value, so an Op without a case in the switch would fail its row.
    LLDError result = LLD_ERR_GENERIC;
    switch (c.op) {
      case Op::kOpen: result = device.OpenScanner(); break;
      case Op::kClose: result = device.CloseScanner(); break;
      case Op::kLock: result = Lock(device, {0}); break;
      case Op::kUnlock: result = Control(device, LLD_CC_UNLOCK_SCANNER); break;
      case Op::kResetHardware: result = Control(device, LLD_CC_RESET_HARDWARE); break;
      case Op::kCancel: result = Control(device, LLD_CC_CANCEL_OPERATION); break;
      case Op::kInfo: result = StringControl(device, LLD_CC_GET_INFO, text); break;
      case Op::kResetSettings: result = StringControl(device, LLD_CC_RESET_SETTINGS, text); break;
    }
    EXPECT_EQ(result, c.result);
    // Checked after refusals too: a refused call must leave the state alone, as in {3, kLock},
    // which stays 3.
    EXPECT_EQ(device.GetStatusValue(), c.to);
    if (result == LLD_OK && (c.op == Op::kInfo || c.op == Op::kResetSettings)) {
      EXPECT_FALSE(text.empty());
    }
  }
  // Every device gave its library reference and its lock back.
  EXPECT_EQ(g_TavriumOEMScanner.GetLoadReferenceCount(), 0);
  EXPECT_FALSE(g_TavriumOEMScanner.IsLoaded());
  // A zero wait succeeds only if no row left the scanner locked.
  TestDevice last;
  ASSERT_EQ(last.OpenScanner(), LLD_OK);
  EXPECT_EQ(Lock(last, {0}), LLD_OK);
}

// The first DWORD is how long to wait for the lock, the optional second one decides about the
// refresh. 0 and 2 each cause one read of the configuration and one of the NVM; 1 or no second
// DWORD causes none. With no DWORD at all the lock is refused.
TEST_F(DeviceLifecycle, LockRefreshesTheRecordsOnlyWhenAsked) {
  struct Case {
    std::initializer_list<std::uint32_t> in;
    LLDError result;
    std::size_t reads;
  };
  const Case cases[] = {
      {{5000}, LLD_OK, 0},
      {{5000, 0}, LLD_OK, 1},
      {{5000, 1}, LLD_OK, 0},
      {{5000, 2}, LLD_OK, 1},
      {{}, LLD_ERR_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    TestDevice device;
    ASSERT_EQ(device.OpenScanner(), LLD_OK);
    // Opening reads the same records, so its calls must be dropped or they would be counted as the
    // lock's.
    TakeLog();
    EXPECT_EQ(Lock(device, c.in), c.result);
    std::vector<std::string> log = TakeLog();
    EXPECT_EQ(Calls(log, "GetScannerAbilityEx").size(), c.reads);
    EXPECT_EQ(Calls(log, "ReadNVMData").size(), c.reads);
  }
}

TEST_F(DeviceLifecycle, FailedRefreshGivesTheLockBack) {
  // Scripted so that opening still succeeds and the later refresh fails.
  WriteScript("GetScannerAbilityEx 1 0 1\n");
  TestDevice device;
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  EXPECT_NE(Lock(device, {5000, 0}), LLD_OK);
  // Back to open, not locked: the error must undo the lock, or the retry below would be refused as
  // out of sequence.
  EXPECT_EQ(device.GetStatusValue(), 1u);
  // Asks for no refresh, so it depends only on the state and the lock being free again.
  EXPECT_EQ(Lock(device, {0}), LLD_OK);
}

TEST_F(DeviceLifecycle, StatusFollowsTheDeviceOnEvent) {
  TestDevice device;
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  ASSERT_EQ(Lock(device, {0}), LLD_OK);
  EXPECT_EQ(ReportedStatus(device), 2u);
  std::uint32_t status = 0;
  // Too small for the DWORD answer. This and the missing size pointer below are both parameter
  // errors.
  std::size_t small = 2;
  EXPECT_EQ(device.DoControlCode(LLD_CC_GET_STATUS, nullptr, nullptr, nullptr, 0, &status, &small),
            LLD_ERR_INVALID_PARAMETER);
  EXPECT_EQ(device.DoControlCode(LLD_CC_GET_STATUS, nullptr, nullptr, nullptr, 0, &status, nullptr),
            LLD_ERR_INVALID_PARAMETER);

  // With the event reset the reported status is 0, but the device's own state stays. The unlock
  // that follows shows it: from a real state 0 it would be LLD_ERR_WRONG_SEQUENCE.
  ASSERT_TRUE(m_DeviceOn.reset());
  EXPECT_EQ(ReportedStatus(device), 0u);
  ASSERT_EQ(Control(device, LLD_CC_UNLOCK_SCANNER), LLD_OK);
  EXPECT_EQ(Lock(device, {60000}), LLD_ERR_CONNECT);  // refused at once, no wait
  // Setting the event is enough to lock again; the device need not be reopened.
  ASSERT_TRUE(m_DeviceOn.set());
  EXPECT_EQ(Lock(device, {0}), LLD_OK);
}

TEST_F(DeviceLifecycle, SessionNotices) {
  TestDevice first;
  TestDevice second;
  ASSERT_EQ(first.OpenScanner(), LLD_OK);
  ASSERT_EQ(second.OpenScanner(), LLD_OK);
  TakeLog();

  // A resume only marks the library for reloading; it isn't unloaded on the spot.
  EXPECT_EQ(Control(first, LLD_CC_SESSION_STATE_CHANGED, {LLD_SESSION_RESUMED}), LLD_OK);
  EXPECT_TRUE(g_TavriumOEMScanner.IsReloadNeeded());
  EXPECT_EQ(Control(first, LLD_CC_SESSION_STATE_CHANGED, {0x4004}), LLD_OK);
  EXPECT_TRUE(g_TavriumOEMScanner.IsLoaded());
  // Two bytes where a DWORD is needed: the notice is refused and has no effect on the library.
  std::uint16_t shortNotice = 0x8024;
  std::size_t size = 0;
  EXPECT_EQ(first.DoControlCode(LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &shortNotice, 2, nullptr, &size),
            LLD_ERR_INVALID_PARAMETER);
  EXPECT_TRUE(g_TavriumOEMScanner.IsLoaded());

  // The closing notice drops the library under both devices ...
  EXPECT_EQ(Control(first, LLD_CC_SESSION_STATE_CHANGED, {LLD_SESSION_DEVICE_CLOSING}), LLD_OK);
  EXPECT_FALSE(g_TavriumOEMScanner.IsLoaded());
  EXPECT_EQ(Calls(TakeLog(), "free").size(), 1u);
  // ... and the other device's next call takes it back.
  EXPECT_EQ(ReportedStatus(second), 1u);
  EXPECT_TRUE(g_TavriumOEMScanner.IsLoaded());
  EXPECT_EQ(Calls(TakeLog(), "load").size(), 1u);
  // Closing must succeed for the device that passed on the closing notice as well, and the two
  // closes together bring the count to 0 despite the drop and the reload in between.
  EXPECT_EQ(first.CloseScanner(), LLD_OK);
  EXPECT_EQ(second.CloseScanner(), LLD_OK);
  EXPECT_FALSE(g_TavriumOEMScanner.IsLoaded());
  EXPECT_EQ(g_TavriumOEMScanner.GetLoadReferenceCount(), 0);
}

TEST_F(DeviceLifecycle, OpenFailuresLeaveNothingHeld) {
  struct Case {
    const char* script;
    bool library;
  };
  const Case cases[] = {
      {"GetScannerAbilityEx 0\n", true},  // the configuration can't be read
      {"ReadNVMData 0\n", true},          // nor the NVM, with no records of the process yet
      {"", false},                        // no library at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    if (!c.library) {
      // This row has to stay last, since nothing in the loop puts the library back.
      std::filesystem::remove(platform::testing::install_file(root(), FAKE_OEM_FULL, "C:\\Windows\\System32\\DUNE9X.DLL"));
    }
    WriteScript(c.script);
    TestDevice device;
    EXPECT_NE(device.OpenScanner(), LLD_OK);
    EXPECT_EQ(device.GetStatusValue(), 0u);
    EXPECT_FALSE(g_TavriumOEMScanner.IsLoaded());
    EXPECT_EQ(g_TavriumOEMScanner.GetLoadReferenceCount(), 0);
  }
  // With the library back and the script cleared, an open and a lock without waiting show that the
  // failed attempts kept nothing.
  InstallLibrary(FAKE_OEM_FULL);
  WriteScript("");
  TestDevice device;
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  EXPECT_EQ(Lock(device, {0}), LLD_OK);
}

// Another process holds the scanner: a lock waits and fails, the
// information comes from the records already read, and the holder's death
// frees the scanner.
TEST_F(DeviceLifecycle, LockHeldByAnotherProcess) {
  TestDevice device;
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  platform::testing::NotePipe locked;
  // Nothing is ever sent here, so the child blocks in receive with the lock held until it is
  // killed.
  platform::testing::NotePipe never;
  platform::testing::ChildProcess holder([&] {
    TestDevice other;
    if (other.OpenScanner() != LLD_OK || Lock(other, {5000}) != LLD_OK) return 1;
    locked.send('L');
    never.receive();
    return 0;
  });
  // Waits for the child to own the lock; without this the parent could get there first.
  ASSERT_EQ(locked.receive(), 'L');

  // The wait runs out, and the device stays open and usable.
  EXPECT_EQ(Lock(device, {200}), LLD_ERR_IN_USE);
  EXPECT_EQ(device.GetStatusValue(), 1u);
  TakeLog();
  std::string info;
  EXPECT_EQ(StringControl(device, LLD_CC_GET_INFO, info), LLD_OK);
  EXPECT_NE(info.find("<PadScanCount>"), std::string::npos);
  // Information is still given while another process has the scanner, but without touching its
  // NVM.
  EXPECT_TRUE(Calls(TakeLog(), "ReadNVMData").empty());

  // A kill skips the child's unlock and destructors, so only the end of the process can release
  // the lock.
  holder.kill_now();
  holder.wait();
  EXPECT_EQ(Lock(device, {5000}), LLD_OK);
  EXPECT_EQ(device.GetStatusValue(), 2u);
}

}  // namespace
}  // namespace lld
