// Range values as exact decimals: what is a number, how it rounds, and the
// text a grid value is written as.
#include <gtest/gtest.h>

#include <limits>

#include "lld/settings/decimal_value.h"
#include "platform/testing/comma_locale.h"

namespace lld {
namespace {

// Pins both directions of the exact decimal arithmetic behind range values. ParseDecimalMicros
// turns text into whole millionths or rejects it, and FormatGridValue turns millionths back into
// text, with the number of decimals taken from the grid and not from the value.
TEST(DecimalValue, ParsesPlainDecimalsOnly) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> micros;
    bool saturated = false;
  };
  // The seventh decimal rounds, with halves going away from zero: 1.2345678 is 1234567.8
  // millionths and gives 1234568. Too large a number is still a number; it saturates
  // symmetrically, at plus or minus the 64-bit maximum.
  const Row rows[] = {
      {"128", 128000000},
      {"-3", -3000000},
      {"+2.30", 2300000},
      {"4.10", 4100000},
      {".5", 500000},
      {"7.", 7000000},
      {"0.0000004", 0},
      {"0.0000005", 1},
      {"-0.0000005", -1},
      {"1.2345678", 1234568},
      {"99999999999999999999", std::numeric_limits<std::int64_t>::max(), true},
      {"-99999999999999999999", -std::numeric_limits<std::int64_t>::max(), true},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"128abc", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"1,5", std::nullopt},
      {"1.2.3", std::nullopt},
  };
  for (const Row& row : rows) {
    std::optional<MicroValue> value = ParseDecimalMicros(row.text);
    ASSERT_EQ(value.has_value(), row.micros.has_value()) << row.text;
    if (!value) continue;
    EXPECT_EQ(value->micros, *row.micros) << row.text;
    EXPECT_EQ(value->saturated, row.saturated) << row.text;
  }
}

TEST(DecimalValue, GridValuesTakeTheDecimalsOfStepAndMinimum) {
  struct Row {
    std::int64_t value, step, minimum;
    const char* text;
  };
  // The finer of step and minimum decides: step 1 with minimum 0.5 writes 2.5 with one decimal,
  // and step 0.1 writes 1 as "1.0".
  const Row rows[] = {
      {255000000, 1000000, 1000000, "255"},
      {1000000, 100000, 500000, "1.0"},
      {4000000, 100000, 500000, "4.0"},
      {4090000, 10000, 0, "4.09"},
      {-500000, 100000, -1000000, "-0.5"},
      {2500000, 1000000, 500000, "2.5"},
      {1000001, 1, 0, "1.000001"},
  };
  platform::testing::CommaDecimalLocale comma;  // the user's locale never shows in the text
  for (const Row& row : rows) EXPECT_EQ(FormatGridValue(row.value, row.step, row.minimum), row.text);
}

}  // namespace
}  // namespace lld
