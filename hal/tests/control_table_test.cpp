// One table over the control words: for every code 0-255 the LLD code and
// handle sent (or none), what goes in and comes out, and the result after an
// adapter success and after an adapter failure; then bit 31 and null pointers.
#include <cstring>
#include <functional>

#include "hal/tests/hal_fixture.h"
#include "lld/interface/lld_adapter_abi.h"

namespace hal::testing {
namespace {

using platform::E_FAIL;
using platform::E_NOTIMPL;
using platform::S_OK;

// The kinds of variant a code accepts as input. InputOf builds the variant and BytesOf gives the
// bytes the adapter must receive for it, so a new kind needs a case in both.
enum class In { kEmpty, kUi4, kI8, kBytes };
// What the HAL asks the adapter to fill: its string, its four-byte number, both or neither.
enum class Out { kNone, kString, kNumber, kStringAndNumber };

// The expected route of one control code. on_success is the result when the fake reports success;
// a scripted failure must give kHalAdapterFailed in every row, so it has no field.
struct Row {
  std::uint32_t code;
  std::uint32_t lld;  // 0: no adapter call
  bool device;        // the device handle goes along (else 0)
  bool in_string;     // strXMLIn goes along
  In in;              // what pvBufIn holds, and so the input bytes
  Out out;
  HRESULT on_success = S_OK;
};

// A code missing here that is not skipped by the two filters below is tested as unnamed: S_OK with
// no adapter call. Leaving out a row for a new code therefore makes the test fail.
constexpr Row kRows[] = {
    {0, lld::LLD_CC_GET_DEVICE_LIST, false, false, In::kEmpty, Out::kString},
    {3, lld::LLD_CC_GET_STATUS, true, false, In::kEmpty, Out::kNumber},
    {4, lld::LLD_CC_GET_INFO, true, false, In::kEmpty, Out::kString},
    {5, lld::LLD_CC_POLL_SENSOR, true, true, In::kEmpty, Out::kNumber},
    {6, lld::LLD_CC_GET_SUPPORTED, true, false, In::kEmpty, Out::kString},
    {7, lld::LLD_CC_GET_CURRENT, true, false, In::kEmpty, Out::kString},
    {8, lld::LLD_CC_SET_CURRENT, true, true, In::kEmpty, Out::kString},
    {9, lld::LLD_CC_RESET_SETTINGS, true, false, In::kEmpty, Out::kString},
    {10, lld::LLD_CC_RESET_HARDWARE, true, false, In::kEmpty, Out::kNone},
    {11, lld::LLD_CC_CANCEL_OPERATION, true, false, In::kEmpty, Out::kNone},
    {12, lld::LLD_CC_GET_FIRMWARE_VERSION, true, false, In::kEmpty, Out::kString},
    // Sent without a buffer: the adapter's contract refuses it.
    {13, lld::LLD_CC_WRITE_FIRMWARE, true, true, In::kEmpty, Out::kString, kHalAdapterFailed},
    {18, lld::LLD_CC_EXEC_CONTROL, true, true, In::kUi4, Out::kString},
    {19, lld::LLD_CC_RESET_SCANNER_COUNTER, true, true, In::kUi4, Out::kString},
    {22, lld::LLD_CC_FIRMWARE_2, true, false, In::kEmpty, Out::kNone},
    {23, lld::LLD_CC_START_CALIBRATION, true, false, In::kEmpty, Out::kString},
    {24, lld::LLD_CC_GET_CALIBRATION_STATUS, true, false, In::kUi4, Out::kStringAndNumber},
    {25, lld::LLD_CC_START_CLEANING, true, false, In::kEmpty, Out::kString},
    {26, lld::LLD_CC_GET_CLEANING_STATUS, true, false, In::kUi4, Out::kStringAndNumber},
    {27, lld::LLD_CC_LCD_SPLASH, true, false, In::kEmpty, Out::kNone},
    {28, lld::LLD_CC_SET_LCD_COLORS, true, false, In::kI8, Out::kNone},
    {29, lld::LLD_CC_WRITE_TO_LCD, true, false, In::kBytes, Out::kNone},
    {30, lld::LLD_CC_PASS_THROUGH, true, true, In::kBytes, Out::kString},
    {31, lld::LLD_CC_POLL_BUTTON, true, true, In::kEmpty, Out::kNumber},
    {32, lld::LLD_CC_POLL_BUTTONS, true, false, In::kUi4, Out::kString},
};

// A null result means the code has no row; the caller then expects nothing to happen.
const Row* RowOf(std::uint32_t code) {
  for (const Row& row : kRows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// The codes the HAL answers itself; the table leaves them to their own tests.
bool AnsweredElsewhere(std::uint32_t code) { return code >= 14 && code <= 21 && code != 18 && code != 19; }
// These need a process id as input and change the module's registrations or answer from the HAL
// itself, so the table's adapter checks don't fit them.
bool IsRegistration(std::uint32_t code) { return code >= 33 && code <= 35; }

// Three words, because pass-through reads its string and refuses fewer. The first is zero, so no
// answer array is made and the output variant stays untouched, as the row for code 30 expects.
const char* kInString = "0x00000000 0x00000000 0x00000010 ";
constexpr std::uint8_t kArrayBytes[] = {1, 2, 3};
// Every byte differs, here and in the eight-byte value, so swapped or cut bytes show up in the
// comparison.
constexpr std::uint32_t kUi4In = 0x01020304;
constexpr std::int64_t kI8In = 0x0102030405060708;

platform::Variant InputOf(In in) {
  switch (in) {
    case In::kUi4: return platform::Variant::of_ui4(kUi4In);
    case In::kI8: return platform::Variant::of_i8(kI8In);
    // The variant owns the array and hands it to the caller on return; the memcpy relies on the
    // array having just been made with the same size.
    case In::kBytes: {
      platform::Variant bytes;
      platform::make_byte_array(bytes.get(), sizeof kArrayBytes);
      std::memcpy(bytes.get()->parray->pvData, kArrayBytes, sizeof kArrayBytes);
      return bytes;
    }
    case In::kEmpty: break;
  }
  return {};
}

// Written out by hand instead of copied from the constants, so the byte order is really tested:
// 0x01020304 must arrive as 04 03 02 01. An empty input sends no bytes.
std::vector<std::uint8_t> BytesOf(In in) {
  switch (in) {
    case In::kUi4: return {0x04, 0x03, 0x02, 0x01};
    case In::kI8: return {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    case In::kBytes: return {1, 2, 3};
    case In::kEmpty: break;
  }
  return {};
}

class ControlTable : public HalTest {
 protected:
  // Everything one call leaves behind, gathered so that a test can check result, outputs and
  // adapter traffic together.
  struct Answer {
    HRESULT hr;
    std::string out;
    platform::VARTYPE out_type;
    std::uint32_t out_value;
    std::vector<CallRecord> calls;
  };

  // Makes one call with both outputs already filled by marks, "<Untouched/>" and 0xDEAD. A mark
  // still there afterwards shows that the HAL did not write that output.
  Answer Call(IMRVHAL* hal, std::uint32_t lCC, In in) {
    platform::Bstr in_string = platform::Bstr::from_utf8(kInString).value();
    platform::BSTR out_slot = platform::SysAllocString(u"<Untouched/>");
    platform::Variant input = InputOf(in);
    platform::Variant output = platform::Variant::of_ui4(0xDEAD);
    // Clears the record first, so answer.calls holds just what this call caused.
    TakeCalls();
    Answer answer;
    answer.hr = hal->Control(static_cast<std::int32_t>(lCC), in_string.get(), &out_slot, input.get(), output.get());
    // The slot may now hold the first string or one the HAL put in its place; attach takes over
    // whichever it is and frees it at the end.
    platform::Bstr out = platform::Bstr::attach(out_slot);
    answer.out = out.to_utf8().value_or("?");
    answer.out_type = output.type();
    answer.out_value = output.value().ulVal;
    answer.calls = TakeCalls();
    return answer;
  }
};

ControlStep Success() {
  ControlStep step;
  step.out_string = "<Answer/>";
  // As a number with the lowest byte first this is 0x12345678, the value the table test expects
  // back.
  step.out_buffer = {0x78, 0x56, 0x34, 0x12};
  return step;
}

ControlStep Failure() {
  ControlStep step;
  step.ok = false;
  // 0x8001 is 32769 in decimal, the form in which the error text is searched for below.
  step.error_code = 0x8001;
  step.description = "timed out";
  return step;
}

// Walks all 256 values of the low byte on one connected object. Nine codes are skipped, 25 have
// rows and run twice, and the other 222 must do nothing.
TEST_F(ControlTable, EveryCodeAfterSuccessAndFailure) {
  auto hal = NewClient();
  ASSERT_NO_FATAL_FAILURE(Connect(hal.get()));
  for (std::uint32_t code = 0; code < 256; ++code) {
    if (AnsweredElsewhere(code) || IsRegistration(code)) continue;
    SCOPED_TRACE("code " + std::to_string(code));
    const Row* row = RowOf(code);
    if (row == nullptr) {
      // Unnamed codes: nothing done, outputs untouched.
      Answer answer = Call(hal.get(), code, In::kUi4);
      EXPECT_EQ(answer.hr, S_OK);
      EXPECT_TRUE(answer.calls.empty());
      EXPECT_EQ(answer.out, "<Untouched/>");
      EXPECT_EQ(answer.out_value, 0xDEADu);
      continue;
    }
    for (bool succeed : {true, false}) {
      SCOPED_TRACE(succeed ? "adapter succeeds" : "adapter fails");
      // Steps left over from the previous round would answer this one, so the fake is emptied
      // before the new step is scripted.
      fake().Reset();
      TakeCalls();
      // Reset forgot the device; the object keeps its handle 0x1001.
      fake().ScriptControl(row->lld, succeed ? Success() : Failure());
      Answer answer = Call(hal.get(), code, row->in);
      // The checks below read the first record, so the test has to stop here when there is none.
      ASSERT_EQ(answer.calls.size(), 1u);
      const CallRecord& call = answer.calls[0];
      EXPECT_EQ(call.code, row->lld);
      EXPECT_EQ(call.handle, row->device ? 0x1001u : 0u);
      // Presence is tested apart from content, so a code that should send no string can't pass by
      // sending an empty one.
      EXPECT_EQ(call.has_in_string, row->in_string);
      if (row->in_string) {
        EXPECT_EQ(call.in_string, kInString);
      }
      EXPECT_EQ(call.in_buffer, BytesOf(row->in));
      const bool wants_string = row->out == Out::kString || row->out == Out::kStringAndNumber;
      const bool wants_number = row->out == Out::kNumber || row->out == Out::kStringAndNumber;
      // The adapter must be offered an output just where the row names one; an extra buffer would
      // be a different request to it.
      EXPECT_EQ(call.has_out_string, wants_string);
      EXPECT_EQ(call.has_out_buffer, wants_number);
      if (wants_number) {
        // Numbers get four bytes of room, unlike the eight of the open call's handle.
        EXPECT_EQ(call.out_capacity, 4u);
      }

      // For code 13 this is false even in the succeeding round, because its row expects a failure;
      // the outputs are then judged as after a failed call.
      const bool ok = succeed && row->on_success == S_OK;
      EXPECT_EQ(answer.hr, succeed ? row->on_success : kHalAdapterFailed);
      if (ok && wants_string) {
        EXPECT_EQ(answer.out, "<Answer/>");
      } else if (!ok && (code == MRVHAL_CC_POLL_SENSOR || code == MRVHAL_CC_START_CALIBRATION ||
                         code == MRVHAL_CC_START_CLEANING)) {
        // Why it failed: a maintenance run that did not start says so too.
        EXPECT_NE(answer.out.find("<ErrorCode>32769</ErrorCode>"), std::string::npos) << answer.out;
      } else if (!wants_string) {
        // Other failed calls that did ask for a string fall through all branches: their text is
        // not pinned here.
        EXPECT_EQ(answer.out, "<Untouched/>");
      }
      EXPECT_EQ(answer.out_type, platform::VT_UI4);
      // After a failure the caller's old value must still be there, so a half-delivered number
      // can't be taken for a real one.
      EXPECT_EQ(answer.out_value, ok && wants_number ? 0x12345678u : 0xDEADu);
    }
  }
}

TEST_F(ControlTable, NonStandardWordsAndNullPointers) {
  auto hal = NewClient();
  ASSERT_NO_FATAL_FAILURE(Connect(hal.get()));
  platform::Bstr out;
  platform::Variant in;
  platform::Variant result;
  // All of these have bit 31 set, and some carry a known code in the low byte, such as 3 or 8,
  // which must not be carried out.
  for (std::uint32_t lCC : {0x80000000u, 0x80000003u, 0x8000000Eu, 0xC0000008u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(lCC);
    TakeCalls();
    const auto word = static_cast<std::int32_t>(lCC);
    EXPECT_EQ(hal->Control(word, nullptr, out.put(), in.get(), result.get()), E_NOTIMPL);
    // The pointers are tested first.
    EXPECT_EQ(hal->Control(word, nullptr, nullptr, in.get(), result.get()), E_FAIL);
    EXPECT_EQ(hal->Control(word, nullptr, out.put(), nullptr, result.get()), E_FAIL);
    EXPECT_EQ(hal->Control(word, nullptr, out.put(), in.get(), nullptr), E_FAIL);
    EXPECT_TRUE(TakeCalls().empty());
  }
  // A mix of codes sent to the adapter, answered by the HAL and unnamed. Even 200, which otherwise
  // does nothing and returns S_OK, fails on a null output string.
  for (std::uint32_t code : {0u, 3u, 14u, 15u, 35u, 200u}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(hal->Control(static_cast<std::int32_t>(code), nullptr, nullptr, in.get(), result.get()), E_FAIL);
  }
  EXPECT_TRUE(TakeCalls().empty());
  // Value and flag bits below bit 31 are carried and ignored.
  fake().ScriptControl(lld::LLD_CC_GET_INFO, Success());
  // The low byte of 0x7F123404 is 4, the information request; the bits above it are set and must
  // make no difference.
  EXPECT_EQ(hal->Control(0x7F123404, nullptr, out.put(), in.get(), result.get()), S_OK);
  EXPECT_EQ(CodesOf(TakeCalls()), std::vector<std::uint32_t>{lld::LLD_CC_GET_INFO});
}

// The variants are given as functions because each test needs fresh ones of its own, built when it
// runs and not when the table is set up.
struct VariantCase {
  const char* name;
  std::uint32_t code;
  std::function<platform::Variant()> in;
  std::function<platform::Variant()> out;
  HRESULT expected;
};

platform::Variant Empty() { return {}; }
platform::Variant I4() { return platform::Variant::of_i4(-5); }
platform::Variant Ui4() { return platform::Variant::of_ui4(5); }
platform::Variant I8() { return platform::Variant::of_i8(5); }
// Two by two bytes: the right element type, but not a plain run of bytes with one length.
platform::Variant TwoDimensional() {
  platform::Variant array;
  platform::SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  array.get()->vt = platform::VT_ARRAY | platform::VT_UI1;
  array.get()->parray = platform::SafeArrayCreate(platform::VT_UI1, 2, bounds);
  return array;
}
platform::Variant LowerBoundOne() {
  platform::Variant array;
  array.get()->vt = platform::VT_ARRAY | platform::VT_UI1;
  // Four bytes whose first index is 1, where a byte array for the HAL must start at 0.
  array.get()->parray = platform::SafeArrayCreateVector(platform::VT_UI1, 1, 4);
  return array;
}
// The variant's type says bytes, but the array was made with four-byte elements. A check of the
// variant's type alone would let it through and get the length wrong: 4 elements are 16 bytes.
platform::Variant WordArray() {
  platform::Variant array;
  array.get()->vt = platform::VT_ARRAY | platform::VT_UI1;
  array.get()->parray = platform::SafeArrayCreateVector(platform::VT_UI4, 0, 4);
  return array;
}

class WrongVariants : public ControlTable, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(WrongVariants, RefusedBeforeTheAdapter) {
  const VariantCase& c = GetParam();
  auto hal = NewClient();
  // Connected first, so a refusal can't come from a missing device.
  ASSERT_NO_FATAL_FAILURE(Connect(hal.get()));
  TakeCalls();
  // Good words for pass-through too, so its row fails on the variant and not on the string.
  platform::Bstr words = platform::Bstr::from_utf8(kInString).value();
  platform::Bstr out;
  platform::Variant in = c.in();
  platform::Variant result = c.out();
  EXPECT_EQ(hal->Control(static_cast<std::int32_t>(c.code), words.get(), out.put(), in.get(), result.get()),
            c.expected);
  EXPECT_TRUE(TakeCalls().empty());
}

// A wrong input gives E_FAIL, a wrong output E_INVALIDARG. Codes 5 and 31 refuse an empty output,
// while the status codes give an empty one its type, so the two groups must not share one rule.
// The rows for 33 and 35 show that a process id has to be VT_UI4.
INSTANTIATE_TEST_SUITE_P(
    Table, WrongVariants,
    ::testing::Values(VariantCase{"ControlWithI4", 18, I4, Ui4, E_FAIL},
                      VariantCase{"CounterWithEmpty", 19, Empty, Ui4, E_FAIL},
                      VariantCase{"CalibrationStatusWithI8", 24, I8, Ui4, E_FAIL},
                      VariantCase{"CleaningStatusWithEmpty", 26, Empty, Ui4, E_FAIL},
                      VariantCase{"LcdColorsWithUi4", 28, Ui4, Ui4, E_FAIL},
                      VariantCase{"LcdWithUi4", 29, Ui4, Ui4, E_FAIL},
                      VariantCase{"LcdWithTwoDimensions", 29, TwoDimensional, Ui4, E_FAIL},
                      VariantCase{"LcdWithLowerBoundOne", 29, LowerBoundOne, Ui4, E_FAIL},
                      VariantCase{"LcdWithWordElements", 29, WordArray, Ui4, E_FAIL},
                      VariantCase{"PassThroughWithEmpty", 30, Empty, Ui4, E_FAIL},
                      VariantCase{"DisableButtonsWithI4", 33, I4, Ui4, E_FAIL},
                      VariantCase{"ProcessIdWithI4", 35, I4, Ui4, E_FAIL},
                      VariantCase{"SensorIntoEmpty", 5, Empty, Empty, platform::E_INVALIDARG},
                      VariantCase{"SensorIntoI8", 5, Empty, I8, platform::E_INVALIDARG},
                      VariantCase{"ButtonIntoEmpty", 31, Empty, Empty, platform::E_INVALIDARG}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hal::testing
