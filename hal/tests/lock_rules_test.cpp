// The lock rule of LockScanner and UnlockScanner, and objects without an adapter.
#include <unistd.h>

#include <cstring>

#include "hal/tests/hal_fixture.h"
#include "lld/interface/lld_adapter_abi.h"
#include "platform/process/session.h"

namespace hal::testing {
namespace {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::S_OK;

// The test's own process, so the pid names a client that stays alive for the whole run.
const std::int32_t kPid = static_cast<std::int32_t>(::getpid());

// One row of the table. A pid of 0 and a null status pointer stand for the two kinds of invalid
// argument. Without a lock_answer nothing is scripted, so the fake adapter answers a lock in its
// default way.
struct LockCase {
  const char* name;
  std::int32_t pid;
  bool null_status;
  bool set_process_id;             // MRVHAL_CC_SET_PROCESS_ID before the lock
  bool lock_first;                 // an earlier lock that succeeded
  std::uint32_t console_at_lock;   // the console session when locking
  std::optional<ControlStep> lock_answer;
  HRESULT expected;
  bool adapter_called;
};

class LockRules : public HalTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockRules, AnswerAndAdapterCall) {
  const LockCase& c = GetParam();
  // The console session is state of the whole process, and a row may leave it at 7 or at no
  // session. Every case therefore starts from the default session before it connects.
  platform::set_active_console_session(platform::kDefaultUserSession);
  auto hal = NewClient();
  if (c.set_process_id) {
    ASSERT_NO_FATAL_FAILURE(Connect(hal.get()));
  } else {
    ASSERT_EQ(Control(hal.get(), MRVHAL_CC_CONNECT), S_OK);
  }
  std::int32_t status = -1;
  // The earlier lock runs before the answer is scripted and before the calls are dropped, so it
  // can neither use up that answer nor be counted below. Its timeout of 50 differs from the 1234
  // checked later.
  if (c.lock_first) {
    ASSERT_EQ(hal->LockScanner(kPid, &status, 50), S_OK);
  }
  if (c.lock_answer) fake().ScriptControl(lld::LLD_CC_LOCK_SCANNER, *c.lock_answer);
  // The console moves only after the connect and the earlier lock, so just the lock under test
  // sees the other session.
  platform::set_active_console_session(c.console_at_lock);
  // Drops the calls of the connect and of any earlier lock; the count below then belongs to one
  // LockScanner call.
  TakeCalls();

  // A value the call has to overwrite: finding 0 afterwards proves that status was written, on the
  // failing rows too.
  status = -1;
  EXPECT_EQ(hal->LockScanner(c.pid, c.null_status ? nullptr : &status, 1234), c.expected);
  // With pid 0 the row makes no demand on status; in the other rows with a pointer it must be 0
  // whatever the result.
  if (!c.null_status && c.pid != 0) {
    EXPECT_EQ(status, 0);
  }
  std::vector<CallRecord> calls = TakeCalls();
  // A fatal check, because calls[0] is read next and must exist.
  ASSERT_EQ(calls.size(), c.adapter_called ? 1u : 0u);
  if (c.adapter_called) {
    EXPECT_EQ(calls[0].code, lld::LLD_CC_LOCK_SCANNER);
    EXPECT_EQ(calls[0].handle, 0x1001u);
    std::uint32_t timeout = 0;
    // The size is asserted before the copy, since memcpy reads four bytes from the recorded
    // buffer. The caller's timeout must reach the adapter unchanged.
    ASSERT_EQ(calls[0].in_buffer.size(), 4u);
    std::memcpy(&timeout, calls[0].in_buffer.data(), 4);
    EXPECT_EQ(timeout, 1234u);
  }
}

constexpr std::uint32_t kUser = platform::kDefaultUserSession;

// The rows fix the order of the checks. An object that already holds the lock answers S_OK without
// the adapter, even for another pid or with the console in session 7. Without a lock, a console in
// another session gives kHalBusy before the adapter is asked. A client that never gave its process
// id is refused while a console session exists, but passes when there is none. Of the adapter's
// failures, 0x8008 becomes kHalBusy and 0x8000 becomes E_FAIL.
INSTANTIATE_TEST_SUITE_P(
    Table, LockRules,
    ::testing::Values(
        LockCase{"Locks", kPid, false, true, false, kUser, std::nullopt, S_OK, true},
        LockCase{"Pid0", 0, false, true, false, kUser, std::nullopt, E_INVALIDARG, false},
        LockCase{"NullStatus", kPid, true, true, false, kUser, std::nullopt, E_INVALIDARG, false},
        LockCase{"AlreadyLocked", kPid + 1, false, true, true, kUser, std::nullopt, S_OK, false},
        LockCase{"AlreadyLockedOtherSession", kPid, false, true, true, 7, std::nullopt, S_OK, false},
        LockCase{"ConsoleMovedToAnotherSession", kPid, false, true, false, 7, std::nullopt, kHalBusy, false},
        LockCase{"NoProcessIdWhileConsoleAttached", kPid, false, false, false, kUser, std::nullopt, kHalBusy, false},
        LockCase{"NoProcessIdNoConsole", kPid, false, false, false, platform::kNoSession, std::nullopt, S_OK, true},
        LockCase{"InUse", kPid, false, true, false, kUser, AdapterFailure(0x8008), kHalBusy, true},
        LockCase{"OtherFailure", kPid, false, true, false, kUser, AdapterFailure(0x8000), E_FAIL, true},
        LockCase{"FailureWithoutXml", kPid, false, true, false, kUser,
                 [] {
                   // The same code as in the InUse row, but without the error XML. The expected
                   // E_FAIL shows that the busy answer depends on that XML.
                   ControlStep step = AdapterFailure(0x8008);
                   step.no_error_xml = true;
                   return step;
                 }(),
                 E_FAIL, true},
        LockCase{"FailureWithBrokenXml", kPid, false, true, false, kUser,
                 [] {
                   ControlStep step = AdapterFailure(0x8008);
                   // 32776 is 0x8008 in decimal, so the busy code is there to be seen, but the
                   // elements are never closed. XML that does not parse must count as a plain
                   // failure, not as busy.
                   step.error_xml = "<Result><ErrorCode>32776";
                   return step;
                 }(),
                 E_FAIL, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one object through two lock and unlock rounds. The busy flag carries the pid of the
// client that set it, and an unlock clears it only when that pid is the one the lock currently
// holds.
TEST_F(HalTest, SecondLockReplacesThePidAndUnlockClearsOnlyItsOwnBusyFlag) {
  // Both pids must be alive: every lock reaps ended clients first.
  const auto parent = static_cast<std::int32_t>(::getppid());
  auto hal = NewClient();
  ASSERT_NO_FATAL_FAILURE(ConnectAndLock(hal.get()));
  TakeCalls();
  std::int32_t status = -1;
  // The lock passes to the parent's pid without an adapter call, because the scanner is already
  // locked for this object.
  ASSERT_EQ(hal->LockScanner(parent, &status, 10), S_OK);
  EXPECT_TRUE(TakeCalls().empty());
  // The flag is set for kPid while the lock now belongs to the parent, so the unlock that follows
  // must leave it alone.
  module().Busy().Set(kPid);
  ASSERT_EQ(hal->UnlockScanner(&status), S_OK);
  EXPECT_TRUE(module().Busy().IsSet()) << "a read of another client";
  // Locking for kPid again makes the lock's pid match the flag's owner, and this time the unlock
  // clears it.
  ASSERT_EQ(hal->LockScanner(kPid, &status, 10), S_OK);
  ASSERT_EQ(hal->UnlockScanner(&status), S_OK);
  EXPECT_FALSE(module().Busy().IsSet());
  // The first lock was dropped by the earlier TakeCalls, so the list starts with the first unlock.
  // The change of pid adds nothing to it.
  EXPECT_EQ(CodesOf(TakeCalls()), (std::vector<std::uint32_t>{lld::LLD_CC_UNLOCK_SCANNER, lld::LLD_CC_LOCK_SCANNER,
                                                               lld::LLD_CC_UNLOCK_SCANNER}));
  EXPECT_EQ(hal->UnlockScanner(&status), S_OK) << "not locked";
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(hal->UnlockScanner(nullptr), E_INVALIDARG);
}

TEST_F(HalTest, DestructionClosesMappingsThenUnlocksThenCloses) {
  auto hal = NewClient();
  ASSERT_NO_FATAL_FAILURE(ConnectAndLock(hal.get()));
  TakeCalls();
  module().Busy().Set(kPid);
  // Drops the client's reference, which ends the object. It is still locked and connected here, so
  // its destruction has to unlock before it closes the device; an unlock needs a device that is
  // still open.
  hal = nullptr;
  EXPECT_EQ(CodesOf(TakeCalls()), (std::vector<std::uint32_t>{lld::LLD_CC_UNLOCK_SCANNER, lld::LLD_CC_CLOSE_DEVICE}));
  EXPECT_FALSE(module().Busy().IsSet());
  EXPECT_EQ(module().ClientCount(), 0u);
}

// Objects without an adapter, or with one that lacks an export.
struct MissingAdapter : public HalTest {
  // Hands the adapter's path on to HalTest; a null path means that there is no adapter library at
  // all.
  explicit MissingAdapter(const char* adapter) : HalTest(adapter) {}
};
struct NoAdapterLibrary : MissingAdapter {
  NoAdapterLibrary() : MissingAdapter(nullptr) {}
};
// Loads a fake library that lacks the Read export, to show that an incomplete adapter is treated
// like an absent one.
struct AdapterWithoutRead : MissingAdapter {
  AdapterWithoutRead() : MissingAdapter(FAKE_LLD_NO_READ) {}
};

// Shared by both fixtures, since a missing library and a missing export must look the same to a
// client: E_FAIL where the adapter is needed, normal answers elsewhere.
void ExpectObjectWithoutAdapter(HalTest& test, IMRVHAL* hal) {
  std::int32_t status = -1;
  EXPECT_EQ(hal->LockScanner(kPid, &status, 10), E_FAIL);
  // Even this failure writes status, replacing the -1 set above.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(hal->UnlockScanner(&status), E_FAIL);
  platform::Bstr out;
  platform::Variant in;
  platform::Variant result;
  for (std::uint32_t code : {0u, 3u, 4u, 6u, 8u, 14u, 23u, 32u}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(hal->Control(static_cast<std::int32_t>(code), nullptr, out.put(), in.get(), result.get()), E_FAIL);
  }
  // What needs no adapter still answers.
  for (std::uint32_t code : {1u, 2u, 15u, 17u, 34u, 36u, 255u}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(hal->Control(static_cast<std::int32_t>(code), nullptr, out.put(), in.get(), result.get()), S_OK);
  }
  // The process id is kept by the HAL itself, so it can be set without an adapter. It travels as
  // an unsigned variant, unlike the empty variant used for the codes above.
  platform::Variant pid = platform::Variant::of_ui4(1);
  EXPECT_EQ(hal->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), pid.get(), result.get()), S_OK);
  (void)test;
}

TEST_F(NoAdapterLibrary, ObjectsConstructAndAnswerEFail) {
  auto hal = NewClient();
  ASSERT_TRUE(hal);
  ExpectObjectWithoutAdapter(*this, hal.get());
}

// Control is present in this library, yet it must not be called: one missing export rules out the
// whole adapter, not just reads.
TEST_F(AdapterWithoutRead, ObjectsConstructAndAnswerEFailWithoutCallingControl) {
  auto hal = NewClient();
  ASSERT_TRUE(hal);
  ExpectObjectWithoutAdapter(*this, hal.get());
  EXPECT_TRUE(TakeCalls().empty()) << "Control is never called when Read is missing";
}

}  // namespace
}  // namespace hal::testing
