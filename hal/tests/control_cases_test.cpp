// The codes with rules of their own: connect and disconnect, status before
// a connect, pass-through, settings in use, registrations and the process id.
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

TEST_F(HalTest, ConnectSendsTheSymbolicNameAndASecondConnectKeepsTheDevice) {
  auto hal = NewClient();
  ASSERT_NO_FATAL_FAILURE(Connect(hal.get()));
  ASSERT_EQ(Control(hal.get(), MRVHAL_CC_CONNECT), S_OK);
  std::vector<CallRecord> calls = TakeCalls();
  // Two connects, one open: the second succeeds without going to the adapter.
  ASSERT_EQ(CodesOf(calls), std::vector<std::uint32_t>{lld::LLD_CC_OPEN_DEVICE});
  EXPECT_EQ(calls[0].handle, 0u);
  EXPECT_EQ(calls[0].in_string, kSymbolicName);
  // The handle comes back through an eight-byte buffer, though the tests compare it with small
  // numbers.
  EXPECT_EQ(calls[0].out_capacity, 8u);
  // Disconnect closes the one device that was opened.
  ASSERT_EQ(Control(hal.get(), MRVHAL_CC_DISCONNECT), S_OK);
  calls = TakeCalls();
  ASSERT_EQ(CodesOf(calls), std::vector<std::uint32_t>{lld::LLD_CC_CLOSE_DEVICE});
  // 0x1001 is the handle the fake gave out at the open; the close must carry the same one.
  EXPECT_EQ(calls[0].handle, 0x1001u);
  ASSERT_EQ(Control(hal.get(), MRVHAL_CC_DISCONNECT), S_OK) << "nothing left to close";
  EXPECT_TRUE(TakeCalls().empty());
}

// One way for the open to go wrong: what the adapter answers and what the HAL must return for it.
struct ConnectCase {
  const char* name;
  ControlStep answer;
  HRESULT expected;
};

class ConnectFailures : public HalTest, public ::testing::WithParamInterface<ConnectCase> {};

// The handle can't be looked at from outside, so a later disconnect stands in for it: if the
// object held a handle, a close call would show up.
TEST_P(ConnectFailures, LeaveTheObjectClosed) {
  auto hal = NewClient();
  fake().ScriptControl(lld::LLD_CC_OPEN_DEVICE, GetParam().answer);
  EXPECT_EQ(Control(hal.get(), MRVHAL_CC_CONNECT), GetParam().expected);
  // Drops the failed open from the record, so the empty list below speaks of the disconnect alone.
  TakeCalls();
  EXPECT_EQ(Control(hal.get(), MRVHAL_CC_DISCONNECT), S_OK);
  EXPECT_TRUE(TakeCalls().empty()) << "nothing was opened";
}

// The step keeps its default outcome, success, but the eight bytes of the handle are zero. The HAL
// must treat that as a failed open, since zero stands for no device.
ControlStep SuccessWithoutHandle() {
  ControlStep step;
  step.out_buffer = std::vector<std::uint8_t>(8, 0);
  return step;
}

// Just 0x8008 turns into busy; another adapter error, or a success without a handle, ends as
// E_FAIL.
INSTANTIATE_TEST_SUITE_P(Table, ConnectFailures,
                         ::testing::Values(ConnectCase{"InUse", AdapterFailure(0x8008), kHalBusy},
                                           ConnectCase{"DeviceOff", AdapterFailure(0x8000), E_FAIL},
                                           ConnectCase{"SuccessWithHandleZero", SuccessWithoutHandle(), E_FAIL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HalTest, ConnectWhileBusyIsRefusedWithoutTheAdapterEvenForTheReader) {
  auto reader = NewClient();
  ASSERT_NO_FATAL_FAILURE(ConnectAndLock(reader.get()));
  // The flag holds a process id, here the test's own. Since both clients live in this process, a
  // refusal can't depend on the id being foreign.
  module().Busy().Set(static_cast<std::int32_t>(::getpid()));
  auto other = NewClient();
  TakeCalls();
  EXPECT_EQ(Control(other.get(), MRVHAL_CC_CONNECT), kHalBusy);
  // The reader already has an open device, and a second connect would otherwise be S_OK; the busy
  // test must therefore come before the test for an open device.
  EXPECT_EQ(Control(reader.get(), MRVHAL_CC_CONNECT), kHalBusy);
  EXPECT_TRUE(TakeCalls().empty());
  // The reader's disconnect unlocks, frees the flag and closes.
  EXPECT_EQ(Control(reader.get(), MRVHAL_CC_DISCONNECT), S_OK);
  // The unlock needs the open handle, so it has to go out before the close.
  EXPECT_EQ(CodesOf(TakeCalls()), (std::vector<std::uint32_t>{lld::LLD_CC_UNLOCK_SCANNER, lld::LLD_CC_CLOSE_DEVICE}));
  EXPECT_FALSE(module().Busy().IsSet());
  // The other client gets in now because the flag was freed, not because anything about that
  // client changed.
  EXPECT_EQ(Control(other.get(), MRVHAL_CC_CONNECT), S_OK);
}

TEST_F(HalTest, DisconnectReportsAFailedCloseAndStillForgetsTheDevice) {
  auto hal = NewClient();
  ASSERT_NO_FATAL_FAILURE(ConnectAndLock(hal.get()));
  // Both steps of the disconnect fail, so a HAL that stopped at the first error or kept the handle
  // for a retry would be caught below.
  fake().ScriptControl(lld::LLD_CC_UNLOCK_SCANNER, AdapterFailure(0x8007));
  fake().ScriptControl(lld::LLD_CC_CLOSE_DEVICE, AdapterFailure(0x8003));
  EXPECT_EQ(Control(hal.get(), MRVHAL_CC_DISCONNECT), E_FAIL);
  TakeCalls();
  // S_OK and no adapter call show that the handle was dropped despite the failed close. A second
  // close on the same handle must not be sent.
  EXPECT_EQ(Control(hal.get(), MRVHAL_CC_DISCONNECT), S_OK);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(HalTest, StatusBeforeConnectIsEFailWithStatusZero) {
  auto hal = NewClient();
  platform::Bstr out;
  platform::Variant in;
  // Starts at a value that is not zero, so the 0 checked below must have been written by the call,
  // even though it returns E_FAIL.
  platform::Variant status = platform::Variant::of_ui4(0xDEAD);
  EXPECT_EQ(hal->Control(MRVHAL_CC_STATUS, nullptr, out.put(), in.get(), status.get()), E_FAIL);
  EXPECT_EQ(status.type(), platform::VT_UI4);
  EXPECT_EQ(status.value().ulVal, 0u);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(HalTest, NumbersComeBackTypedWhateverTheOutVariantHeld) {
  auto hal = NewClient();
  ASSERT_NO_FATAL_FAILURE(Connect(hal.get()));
  ControlStep answer;
  // The number 7 as the adapter delivers it: four bytes, lowest first.
  answer.out_buffer = {7, 0, 0, 0};
  fake().ScriptControl(lld::LLD_CC_GET_CALIBRATION_STATUS, answer);
  fake().ScriptControl(lld::LLD_CC_GET_STATUS, answer);
  platform::Bstr out;
  platform::Variant cancel = platform::Variant::of_ui4(0);
  // An empty variant gets its type; a byte array is freed, not overwritten.
  platform::Variant empty;
  ASSERT_EQ(hal->Control(MRVHAL_CC_GET_CALIBRATION_STATUS, nullptr, out.put(), cancel.get(), empty.get()), S_OK);
  EXPECT_EQ(empty.type(), platform::VT_UI4);
  EXPECT_EQ(empty.value().ulVal, 7u);
  platform::Variant array;
  // The array owns memory, so the HAL has to release it before it puts a number in the same
  // variant.
  ASSERT_EQ(platform::make_byte_array(array.get(), 32), S_OK);
  ASSERT_EQ(hal->Control(MRVHAL_CC_STATUS, nullptr, out.put(), cancel.get(), array.get()), S_OK);
  EXPECT_EQ(array.type(), platform::VT_UI4);
  EXPECT_EQ(array.value().ulVal, 7u);
  // A variant that is already VT_I4 keeps its type and receives the number as a signed value, so
  // lVal is read below.
  platform::Variant signed_out = platform::Variant::of_i4(-1);
  ASSERT_EQ(hal->Control(MRVHAL_CC_STATUS, nullptr, out.put(), cancel.get(), signed_out.get()), S_OK);
  EXPECT_EQ(signed_out.type(), platform::VT_I4);
  EXPECT_EQ(signed_out.value().lVal, 7);
}

TEST_F(HalTest, SetCurrentInUseIsBusy) {
  auto hal = NewClient();
  ASSERT_NO_FATAL_FAILURE(Connect(hal.get()));
  // Steps scripted for the same code are played in order: the first call meets 0x8008 and becomes
  // busy, the second meets 0x8006 and becomes the general adapter failure.
  fake().ScriptControl(lld::LLD_CC_SET_CURRENT, AdapterFailure(0x8008));
  fake().ScriptControl(lld::LLD_CC_SET_CURRENT, AdapterFailure(0x8006));
  platform::Bstr settings = platform::Bstr::from_utf8("<Scanner/>").value();
  platform::Bstr out;
  platform::Variant in;
  platform::Variant result;
  EXPECT_EQ(hal->Control(MRVHAL_CC_SET_CURRENT, settings.get(), out.put(), in.get(), result.get()), kHalBusy);
  EXPECT_EQ(hal->Control(MRVHAL_CC_SET_CURRENT, settings.get(), out.put(), in.get(), result.get()),
            kHalAdapterFailed);
}

// One pass-through request. In these rows a first word of 1 asks for an answer array and the third
// word is its size in bytes; adapter_writes is how many bytes the fake offers in return.
struct PassThroughCase {
  const char* name;
  const char* words;
  std::uint32_t adapter_writes;
  HRESULT expected;
  std::optional<std::uint32_t> array_size;  // nullopt: pvBufOut left as it was
  bool adapter_called;
};

class PassThrough : public HalTest, public ::testing::WithParamInterface<PassThroughCase> {};

TEST_P(PassThrough, AnswerArray) {
  const PassThroughCase& c = GetParam();
  auto hal = NewClient();
  ASSERT_NO_FATAL_FAILURE(Connect(hal.get()));
  ControlStep answer;
  answer.out_string = "<Answer/>";
  answer.out_buffer = std::vector<std::uint8_t>(c.adapter_writes, 0xAB);
  fake().ScriptControl(lld::LLD_CC_PASS_THROUGH, answer);
  TakeCalls();
  platform::Bstr words = platform::Bstr::from_utf8(c.words).value();
  platform::Bstr out;
  platform::Variant in;
  // Pass-through takes its input as a byte array and refuses an empty variant, so a small one is
  // supplied even though its contents don't matter here.
  ASSERT_EQ(platform::make_byte_array(in.get(), 2), S_OK);
  // A plain number to begin with, so a result the HAL left alone can be told from one it replaced
  // with an array.
  platform::Variant result = platform::Variant::of_ui4(5);
  EXPECT_EQ(hal->Control(MRVHAL_CC_PASS_THROUGH, words.get(), out.put(), in.get(), result.get()), c.expected);
  EXPECT_EQ(TakeCalls().size(), c.adapter_called ? 1u : 0u);
  // Without an array the variant must still be the number it was; the array checks below would
  // have nothing to look at.
  if (!c.array_size) {
    EXPECT_EQ(result.type(), platform::VT_UI4);
    return;
  }
  ASSERT_EQ(platform::check_byte_array(result.value()), platform::ByteArrayFault::kNone);
  // Shortening the array must not cost it its fixed-size flag.
  EXPECT_EQ(result.value().parray->fFeatures & platform::FADF_FIXEDSIZE, platform::FADF_FIXEDSIZE);
  std::span<std::uint8_t> bytes = platform::byte_array_bytes(result.value());
  EXPECT_EQ(bytes.size(), *c.array_size);
  // Each byte must be one the adapter wrote; a zero would mean the array kept room that was never
  // filled.
  for (std::uint8_t byte : bytes) EXPECT_EQ(byte, 0xAB);
}

// The array ends at the smaller of the room asked for and the bytes written: room 16 with 5
// written gives 5, room 4 with 9 offered gives 4. A request for 0xFFFFFFFF bytes is refused before
// the adapter is called, as are words that can't be read or are too few.
INSTANTIATE_TEST_SUITE_P(
    Table, PassThrough,
    ::testing::Values(
        PassThroughCase{"ShortenedToWhatWasWritten", "0x00000001 0x00000000 0x00000010 ", 5, S_OK, 5, true},
        PassThroughCase{"WholeArray", "0x00000001 0x00000000 0x00000010 ", 16, S_OK, 16, true},
        PassThroughCase{"AdapterClaimsMoreThanRoom", "0x00000001 0x00000000 0x00000004 ", 9, S_OK, 4, true},
        PassThroughCase{"NoAnswerArray", "0x00000000 0x00000000 0x00000010 ", 0, S_OK, std::nullopt, true},
        PassThroughCase{"TwoWords", "0x00000001 0x00000000", 0, kHalAdapterFailed, std::nullopt, false},
        PassThroughCase{"NotWords", "<Words/>", 0, kHalAdapterFailed, std::nullopt, false},
        PassThroughCase{"HugeAnswerRefused", "0x00000001 0x00000000 0xFFFFFFFF ", 0, E_INVALIDARG, std::nullopt,
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HalTest, RegistrationsPauseTheBackgroundPollOncePerObject) {
  auto background = std::make_unique<CMRVHALScanner>(&module(), module().Busy(), kSymbolicName, "DUNE9XK.dll", "",
                                                     true);
  // The module takes ownership on the next line; this plain pointer stays usable as long as the
  // module keeps the object.
  CMRVHALScannerBase* poll = background.get();
  module().SetBackgroundScanner(std::move(background));
  auto hal = NewClient();
  platform::Bstr out;
  platform::Variant pid = platform::Variant::of_ui4(static_cast<std::uint32_t>(::getpid()));
  platform::Variant result;
  ASSERT_EQ(hal->Control(MRVHAL_CC_DISABLE_BUTTON_THREAD, nullptr, out.put(), pid.get(), result.get()), S_OK);
  // The same object registers twice, yet the count stays 1, so a single enable is enough to
  // release it.
  ASSERT_EQ(hal->Control(MRVHAL_CC_DISABLE_BUTTON_THREAD, nullptr, out.put(), pid.get(), result.get()), S_OK);
  EXPECT_EQ(module().RegistrationCount(), 1u);
  EXPECT_FALSE(poll->GetPollEnable());
  // A registration from a session that is no longer at the console holds nothing.
  platform::set_active_console_session(5);
  module().UpdateBackgroundPolling();
  EXPECT_TRUE(poll->GetPollEnable());
  platform::set_active_console_session(platform::kDefaultUserSession);
  // Polling was switched on just above, so it is turned off here; otherwise the check after the
  // enable would pass even if the enable did nothing.
  poll->SetPollEnable(false);
  ASSERT_EQ(hal->Control(MRVHAL_CC_ENABLE_BUTTON_THREAD, nullptr, out.put(), pid.get(), result.get()), S_OK);
  EXPECT_EQ(module().RegistrationCount(), 0u);
  EXPECT_TRUE(poll->GetPollEnable());
  // The object's end takes its registration with it.
  ASSERT_EQ(hal->Control(MRVHAL_CC_DISABLE_BUTTON_THREAD, nullptr, out.put(), pid.get(), result.get()), S_OK);
  // Destroying the client is the last step for a caller that never enabled the buttons again;
  // without the clean-up polling would stay paused for good.
  hal = nullptr;
  EXPECT_EQ(module().RegistrationCount(), 0u);
  EXPECT_TRUE(poll->GetPollEnable());
}

TEST_F(HalTest, BackgroundObjectConnectsAndSendsTheClosingNoticeBeforeClose) {
  CMRVHALScanner background(&module(), module().Busy(), kSymbolicName, "DUNE9XK.dll", "", true);
  ASSERT_TRUE(background.Connect());
  // The second Connect reports true without another open, as the list of calls below shows.
  ASSERT_TRUE(background.Connect());
  background.Disconnect();
  std::vector<CallRecord> calls = TakeCalls();
  ASSERT_EQ(CodesOf(calls), (std::vector<std::uint32_t>{lld::LLD_CC_OPEN_DEVICE, lld::LLD_CC_SESSION_STATE_CHANGED,
                                                         lld::LLD_CC_CLOSE_DEVICE}));
  // The notice carries its number as four bytes, lowest first: 0x24, 0x80, 0, 0 is 0x8024. It has
  // to precede the close, while the handle is still valid.
  EXPECT_EQ(calls[1].in_buffer, (std::vector<std::uint8_t>{0x24, 0x80, 0, 0}));
}

// The fixture is given no adapter, so module and scanner must cope without one.
struct NoAdapter : HalTest {
  NoAdapter() : HalTest(nullptr) {}
};

TEST_F(NoAdapter, BackgroundConnectWithoutAnAdapterIsFalse) {
  CMRVHALScanner background(&module(), module().Busy(), kSymbolicName, "DUNE9XK.dll", "", true);
  EXPECT_FALSE(background.Connect());
  background.Disconnect();
  // With no device open there is nobody to tell, which counts as success, not as an error.
  EXPECT_EQ(background.SessionStateChanged(0x8000), S_OK);
}

TEST_F(HalTest, SessionNoticeReachesAnOpenDeviceOnly) {
  CMRVHALScanner scanner(&module(), module().Busy(), kSymbolicName, "DUNE9XK.dll", "", false);
  EXPECT_EQ(scanner.SessionStateChanged(1), S_OK);
  EXPECT_TRUE(TakeCalls().empty());
  // Connect adds one open to the record and sends no notice of its own here; the two calls counted
  // below are that open and the notice with 5.
  ASSERT_TRUE(scanner.Connect());
  fake().ScriptControl(lld::LLD_CC_SESSION_STATE_CHANGED, AdapterFailure(0x8003));
  // An adapter that refuses the notice is reported to the caller, unlike the case with no open
  // device, which gives S_OK.
  EXPECT_EQ(scanner.SessionStateChanged(5), kHalAdapterFailed);
  std::vector<CallRecord> calls = TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].in_buffer, (std::vector<std::uint8_t>{5, 0, 0, 0}));
}

}  // namespace
}  // namespace hal::testing
