// Every control code against its argument contract: a missing handle, string
// or buffer gives the documented answer, a parseable error XML, and leaves the
// device untouched and free for the next call.
#include <gtest/gtest.h>

#include <thread>

#include "lld/plugin/tests/plugin_fixture.h"

namespace lld::testing {
namespace {

// Crosses a table of control codes with a table of missing arguments and derives the expected
// answer from the bits of each code, so most codes need no row of expectations. The tests share
// the fixture's script_: they set the result, text, exception or blocking of the fake device
// through it, and read its controls counter to see whether a call got that far. The later tests
// cover what happens once a call is let through: device texts, exceptions and a handle that is
// already busy.
constexpr std::uint32_t kAllCodes[] = {
    LLD_CC_LOCK_SCANNER,        LLD_CC_UNLOCK_SCANNER,       LLD_CC_GET_DEVICE_LIST,       LLD_CC_OPEN_DEVICE,
    LLD_CC_CLOSE_DEVICE,        LLD_CC_GET_NAMESPACE_LIST, LLD_CC_GET_SCHEMA,                 LLD_CC_GET_STATUS,
    LLD_CC_GET_INFO,            LLD_CC_POLL_SENSOR,          LLD_CC_GET_SUPPORTED,         LLD_CC_GET_CURRENT,
    LLD_CC_SET_CURRENT,         LLD_CC_RESET_SETTINGS,       LLD_CC_RESET_HARDWARE,        LLD_CC_CANCEL_OPERATION,
    LLD_CC_GET_FIRMWARE_VERSION, LLD_CC_WRITE_FIRMWARE,      LLD_CC_POLL_BUTTON,           LLD_CC_EXEC_CONTROL,
    LLD_CC_RESET_SCANNER_COUNTER, LLD_CC_SESSION_STATE_CHANGED, LLD_CC_GET_CALIBRATION_STATUS, LLD_CC_START_CALIBRATION,
    LLD_CC_POLL_BUTTONS,        LLD_CC_GET_BACKGROUND_DATA,  LLD_CC_FIRMWARE_2,            LLD_CC_GET_CLEANING_STATUS,
    LLD_CC_START_CLEANING,      LLD_CC_LCD_SPLASH,           LLD_CC_SET_LCD_COLORS,        LLD_CC_WRITE_TO_LCD,
    LLD_CC_PASS_THROUGH,        0x80000077,                  0x00000077,                   0x78000077,
};

// One missing argument: which contract bit it breaks.
struct Breach {
  const char* name;
  std::uint32_t bit;
};
// A row is applied only to codes that carry its bit; the name appears only in the failure trace.
constexpr Breach kBreaches[] = {{"no input string", LLD_CC_STRING_IN},
                                {"no output string", LLD_CC_STRING_OUT},
                                {"no input buffer", LLD_CC_BUFFER_IN},
                                {"no output buffer", LLD_CC_BUFFER_OUT}};

class ControlContract : public PluginTest {
 protected:
  // Every argument present, but the one the breach names.
  Answer CallWithout(LldHandle handle, std::uint32_t code, std::uint32_t missing) {
    // With missing set to 0 no comparison below matches, so every argument is supplied.
    std::uint32_t in = 1000;
    std::uint64_t outBuffer = 0;
    // A missing output buffer is expressed as size 0, while the pointer stays valid.
    std::uint32_t outSize = missing == LLD_CC_BUFFER_OUT ? 0 : sizeof outBuffer;
    return Call(handle, code, missing == LLD_CC_STRING_IN ? std::nullopt : std::optional<std::string>("x"),
                missing != LLD_CC_STRING_OUT, missing == LLD_CC_BUFFER_IN ? nullptr : &in,
                missing == LLD_CC_BUFFER_IN ? 0 : sizeof in, &outBuffer, &outSize);
  }
};

// Without an error pointer even the open and close codes must have no effect: the output string
// stays null, the device sees no control and the table still holds the one handle opened here.
TEST_F(ControlContract, NullErrorPointerDoesNothing) {
  LldHandle handle = Open();
  for (std::uint32_t code : kAllCodes) {
    platform::BSTR out = nullptr;
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    EXPECT_EQ(module_.Control(handle, code, nullptr, &out, &value, sizeof value, &value, &size, nullptr), 0) << code;
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(script_->controls, 0);
  EXPECT_EQ(module_.Devices().Size(), 1u);
}

// Bad handles are tried with all other arguments present, and missing arguments with a good
// handle, so each answer has a single cause.
TEST_F(ControlContract, EveryCodeChecksItsArgumentsFirst) {
  LldHandle handle = Open();
  for (std::uint32_t code : kAllCodes) {
    SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << code);
    bool device = code & LLD_CC_NEEDS_HANDLE;
    if (device) {
      // No handle, and a handle that was never given out.
      for (LldHandle bad : {LldHandle{0}, handle + 12345}) {
        Answer answer = CallWithout(bad, code, 0);
        // This code is the exception: without a usable device it still succeeds and returns a
        // scanner description, with code 0 but the text "Unknown Error Code".
        if (code == LLD_CC_GET_SUPPORTED) {
          EXPECT_TRUE(answer.ok);
          EXPECT_EQ(answer.ErrorCode(), 0);
          EXPECT_EQ(answer.Description(), "Unknown Error Code");
          ASSERT_TRUE(answer.out);
          // rfind with position 0 tests for a prefix, as it can only match at the start.
          EXPECT_EQ(answer.out->rfind("<Scanner Name=", 0), 0u);
        } else {
          EXPECT_FALSE(answer.ok);
          EXPECT_EQ(answer.ErrorCode(), LLD_ERR_INVALID_HANDLE);
          EXPECT_EQ(answer.Description(), "An invalid device handle has been passed to the LLD.");
        }
      }
    }
    for (const Breach& breach : kBreaches) {
      if (!(code & breach.bit)) continue;
      SCOPED_TRACE(breach.name);
      // Codes that need no device are called with handle 0.
      Answer answer = CallWithout(device ? handle : 0, code, breach.bit);
      // The fallback description needs an output string to go into, so a missing one is an error
      // for this code too.
      bool fallback = code == LLD_CC_GET_SUPPORTED && breach.bit != LLD_CC_STRING_OUT;
      EXPECT_EQ(answer.ok, fallback);
      EXPECT_EQ(answer.ErrorCode(), fallback ? 0 : LLD_ERR_INVALID_PARAMETER);
      ASSERT_TRUE(answer.errorXml);
    }
  }
  // Nothing reached the device, and it is free for the next call.
  EXPECT_EQ(script_->controls, 0);
  // A handle left busy by one of the refusals above would make this call fail. The counter going
  // from 0 to 1 also shows that it does register calls that get through.
  Answer next = Call(handle, LLD_CC_RESET_HARDWARE);
  EXPECT_TRUE(next.ok);
  EXPECT_EQ(next.errorXml, "<Result><ErrorCode>0</ErrorCode><Description>No Error</Description></Result>");
  EXPECT_EQ(script_->controls, 1);
}

// The handle is 0 throughout, yet the expected answer is "not implemented" and not "invalid
// handle".
TEST_F(ControlContract, UnknownModuleCodesAreNotImplemented) {
  for (std::uint32_t code : {0x00000077u, 0x00000000u, 0x20000099u}) {
    Answer answer = Call(0, code);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.ErrorCode(), LLD_ERR_NOT_IMPLEMENTED);
  }
}

TEST_F(ControlContract, DeviceTextIsEscapedInTheErrorXml) {
  LldHandle handle = Open();
  script_->controlResult = LLD_ERR_NO_PAPER;
  script_->deviceText = "Feed <paper> & \"retry\" ]]> \x01 now";
  Answer answer = Call(handle, LLD_CC_RESET_HARDWARE);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.ErrorCode(), LLD_ERR_NO_PAPER);
  // The control character \x01, which XML 1.0 cannot carry, is dropped while the spaces around it
  // stay, hence two spaces before "now". The markup characters come back unchanged after parsing.
  EXPECT_EQ(answer.Description(), "Feed <paper> & \"retry\" ]]>  now");
  // Module texts never come from the device.
  script_->controlResult = LLD_ERR_ADF_CABLE;
  // deviceText is still set from above, so this shows that the error code decides which text is
  // used.
  EXPECT_EQ(Call(handle, LLD_CC_RESET_HARDWARE).Description(),
            "The ADF cable is not securely plugged into the base of the scanner.");
}

TEST_F(ControlContract, ExceptionsBecomeErrorsAndReleaseTheDevice) {
  LldHandle handle = Open();
  struct Row {
    FakeScript::Throw kind;
    LLDError code;
  };
  // The second row also checks the first: if an exception left the handle busy, the next call
  // would not reach the throwing device.
  for (Row row : {Row{FakeScript::Throw::kBadAlloc, LLD_ERR_OUT_OF_MEMORY}, Row{FakeScript::Throw::kOther, LLD_ERR_UNEXPECTED}}) {
    script_->controlThrows = row.kind;
    Answer answer = Call(handle, LLD_CC_RESET_HARDWARE);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.ErrorCode(), row.code);
  }
  script_->controlThrows = FakeScript::Throw::kNone;
  EXPECT_TRUE(Call(handle, LLD_CC_RESET_HARDWARE).ok);
}

// One thread is held inside the device while this one tries the same handle. Only EXPECT is used
// before the join, because a failing ASSERT would return and destroy a joinable thread, which ends
// the process.
TEST_F(ControlContract, ASecondCallOnABusyHandleIsRefusedAtOnce) {
  LldHandle handle = Open();
  script_->blockControl = true;
  Answer first;
  std::thread worker([&] { first = Call(handle, LLD_CC_RESET_HARDWARE); });
  // Waits until the worker is inside the device; otherwise the cancel below could get the handle
  // first.
  script_->WaitEntered();

  Answer busy = Call(handle, LLD_CC_CANCEL_OPERATION);
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.ErrorCode(), LLD_ERR_IN_USE);
  EXPECT_EQ(busy.Description(), "The scanner is in use by another application.");
  Answer supported = Call(handle, LLD_CC_GET_SUPPORTED);
  EXPECT_TRUE(supported.ok);
  EXPECT_EQ(supported.Description(), "Unknown Error Code");
  std::uint8_t buffer[16];
  std::uint32_t size = sizeof buffer, boundary = 0;
  platform::BSTR meta = nullptr;
  // Read takes no error pointer: it returns 0 and reports the failure in the metadata string,
  // which still has to be freed.
  EXPECT_EQ(module_.Read(handle, buffer, &size, &meta, &boundary), 0);
  EXPECT_NE(Utf8(meta).find("<ErrorCode>32776</ErrorCode>"), std::string::npos);
  platform::SysFreeString(meta);
  // Closing is refused as well: the running call keeps its device.
  EXPECT_EQ(Call(handle, LLD_CC_CLOSE_DEVICE).ErrorCode(), LLD_ERR_IN_USE);

  // The release must come before the join, which would otherwise wait forever. Only after the join
  // may first be read, as the worker writes it.
  script_->Release();
  worker.join();
  EXPECT_TRUE(first.ok);
  // Only the worker's call was counted, so none of the refused ones reached the device.
  EXPECT_EQ(script_->controls, 1);
  EXPECT_TRUE(Call(handle, LLD_CC_CLOSE_DEVICE).ok);
}

}  // namespace
}  // namespace lld::testing
