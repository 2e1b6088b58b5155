// Two-sided reads against scripted exchanges: which sides are read, in which
// order, how each side's failure counts, and what the caller is told.
#include <gtest/gtest.h>

#include <array>

#include "oemdriver/command/tests/scripted_io.h"

namespace oem::testing {
namespace {

// Drives ReadImage and ReadImageEx through a table of scripted device answers, then checks with
// two distinct fill bytes that each side's data lands in its own buffer. Each row gets a fresh
// ScriptedIo that uses up one answer per exchange, and the return value, error code, reported size
// and recorded exchanges are compared with the row. The request size lies above the rows'
// end-of-page sizes except for 5000, which must be cut to it.
constexpr std::uint32_t kSize = 1000;
// Its transfer size is 0, yet plain rows expect kSize, so the plain form must not take its size
// from that field.
const ScriptedAnswer kGood{};

ScriptedAnswer Code(ErrorCode code, std::uint32_t eop = 0) { return {code, eop}; }

enum class Form { kPlain, kEx };

// The answers are listed in the order the reads are made, so a rear-only row puts the rear's
// answer first.
struct SideCase {
  const char* what;
  Form form;
  bool front;
  bool rear;
  bool multifeed_continue;
  std::vector<ScriptedAnswer> answers;
  bool ok;
  ErrorCode code;
  std::uint32_t out_size;
  std::size_t reads;
};

// Unless a side fails outright, the plain form reports the front's size when both sides are read:
// ends at 300 and 400 give 300. The Ex form reports the last exchange's transfer size, so 1000
// then 900 gives 900.
TEST(ReadImage, SidesAreReadAndJudgedInOrder) {
  const ScriptedAnswer ex_good{kErrorNone, 0, 0, kSize};
  // The resulting code can differ from both answers: 2022 on one side with 3101 on the other gives
  // 2027, and 64001 on both gives 2022.
  const SideCase cases[] = {
      {"both good", Form::kPlain, true, true, false, {kGood, kGood}, true, 0, kSize, 2},
      {"front only good", Form::kPlain, true, false, false, {kGood}, true, 0, kSize, 1},
      {"rear only good", Form::kPlain, false, true, false, {kGood}, true, 0, kSize, 1},
      {"front EOP, rear good: not both", Form::kPlain, true, true, false, {Code(2022, 300), kGood}, false, 2022, 300, 2},
      {"rear EOP, front good: not both", Form::kPlain, true, true, false, {kGood, Code(2022, 400)}, false, 2022, kSize, 2},
      {"both EOP, same size", Form::kPlain, true, true, false, {Code(2022, 300), Code(2022, 300)}, false, 2022, 300, 2},
      {"both EOP, different sizes", Form::kPlain, true, true, false, {Code(2022, 300), Code(2022, 400)}, false, 2022, 300, 2},
      {"EOP size beyond the request is cut", Form::kPlain, true, false, false, {Code(2022, 5000)}, false, 2022, kSize, 1},
      {"rear only EOP", Form::kPlain, false, true, false, {Code(2022, 100)}, false, 2022, 100, 1},
      {"start of page counts as an end", Form::kPlain, true, true, false, {Code(64001, 10), Code(64001, 10)}, false, 2022, 10, 2},
      {"multifeed stops at once without continue", Form::kPlain, true, true, false, {Code(3101)}, false, 3101, 0, 1},
      {"multifeed with continue reads on", Form::kPlain, true, true, true, {Code(3101), kGood}, false, 3101, kSize, 2},
      {"EOP with multifeed, continue", Form::kPlain, true, true, true, {Code(2027, 200), Code(2027, 200)}, false, 2027, 200, 2},
      {"EOP with multifeed, no continue", Form::kPlain, true, true, false, {Code(2027, 200)}, false, 2027, 0, 1},
      {"EOP on one side, multifeed on the other", Form::kPlain, true, true, true, {Code(2022, 50), Code(3101)}, false, 2027, 50, 2},
      {"front 64002", Form::kPlain, true, true, false, {Code(64002), kGood}, false, 64002, kSize, 2},
      {"rear-only 64003 keeps its code", Form::kPlain, true, true, false, {kGood, Code(64003)}, false, 64003, kSize, 2},
      {"front fails", Form::kPlain, true, true, false, {Code(2010)}, false, 2010, 0, 1},
      {"rear fails", Form::kPlain, true, true, false, {kGood, Code(2023)}, false, 2023, 0, 2},
      {"ex both good", Form::kEx, true, true, false, {ex_good, {kErrorNone, 0, 0, 900}}, true, 0, 900, 2},
      {"ex front EOP skips the rear", Form::kEx, true, true, false, {{2022, 250, 0, 250}}, false, 2022, 250, 1},
      {"ex rear EOP", Form::kEx, true, true, false, {ex_good, {2022, 100, 0, 100}}, false, 2022, 100, 2},
      {"ex EOP with multifeed reads the rear", Form::kEx, true, true, true, {{2027, 10, 0, 10}, ex_good}, false, 2027, kSize, 2},
      {"ex transfer size never beyond the request", Form::kEx, true, false, false, {{kErrorNone, 0, 0, 5000}}, true, 0, kSize, 1},
      {"ex front fails", Form::kEx, true, true, false, {Code(2023)}, false, 2023, 0, 1},
  };
  for (const SideCase& c : cases) {
    ScriptedIo io;
    io.SetMultifeedContinue(c.multifeed_continue);
    io.answers.assign(c.answers.begin(), c.answers.end());
    std::array<std::uint8_t, kSize> front{};
    std::array<std::uint8_t, kSize> rear{};
    // No row expects 12345, so a read that leaves the size unwritten fails even where 0 is
    // expected.
    std::uint32_t out = 12345;
    // A null buffer is how a side is left out of the read.
    const bool ok = c.form == Form::kPlain
                        ? io.ReadImage(c.front ? front.data() : nullptr, c.rear ? rear.data() : nullptr, kSize, 0, &out)
                        : io.ReadImageEx(c.front ? front.data() : nullptr, c.rear ? rear.data() : nullptr, kSize, 0, &out);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(io.GetErrorCode(), c.code) << c.what;
    }
    EXPECT_EQ(out, c.out_size) << c.what;
    // An exhausted script answers with success, so an unwanted extra read shows up here rather
    // than as an error.
    ASSERT_EQ(io.exchanges.size(), c.reads) << c.what;
    // The image flag proves which exchange the form used, DoIo or DoImage; the full block is
    // requested even when the page ends early.
    for (const RecordedExchange& x : io.exchanges) {
      EXPECT_EQ(x.image, c.form == Form::kEx) << c.what;
      EXPECT_EQ(x.command[0], 0x28) << c.what;
      EXPECT_EQ(x.receive, kSize) << c.what;
    }
  }
}

TEST(ReadImage, FrontBlockThenRearBlock) {
  ScriptedIo io;
  // The fills follow the reading order, so swapped buffers or a reversed order would put 0xB2 in
  // the front.
  io.answers = {{kErrorNone, 0, 0xF1}, {kErrorNone, 0, 0xB2}};
  std::array<std::uint8_t, 16> front{};
  std::array<std::uint8_t, 16> rear{};
  std::uint32_t out = 0;
  ASSERT_TRUE(io.ReadImage(front.data(), rear.data(), 16, 0, &out));
  EXPECT_EQ(front[0], 0xF1);
  EXPECT_EQ(rear[15], 0xB2);
  // The size counts one side's block, not the 32 bytes of both.
  EXPECT_EQ(out, 16u);
}

}  // namespace
}  // namespace oem::testing
