// Formatting in the current and the "C" locale, and bounded formatting.
#include "common/util/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>

namespace common {
namespace {

TEST(FormatString, FormatsAnyLength) {
  std::string out = "old";
  const std::string long_text(5000, 'x');
  EXPECT_EQ(FormatString(out, "%s|%d", long_text.c_str(), 7), long_text + "|7");
}

TEST(FormatString, EmptyResultForEmptyFormat) {
  std::string out = "old";
  EXPECT_EQ(FormatString(out, "%s", ""), "");
}

TEST(FormatStringC, UsesPointDecimalSeparatorWhateverTheLocale) {
  // A locale with a decimal comma, when the machine has one.
  const bool comma_locale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  std::string out;
  EXPECT_EQ(FormatStringC(out, "%.2f", 1.5), "1.50");
  if (comma_locale) {
    EXPECT_EQ(FormatString(out, "%.2f", 1.5), "1,50");
    std::setlocale(LC_NUMERIC, "C");
  }
}

struct BufferCase {
  std::size_t size;
  int value;
  const char* expected;
  int written;
};

class FormatBufferCTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(FormatBufferCTest, CutsAtTheBufferEnd) {
  const BufferCase& c = GetParam();
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(FormatBufferC(buffer, c.size, "%i", c.value), c.written);
  EXPECT_STREQ(buffer, c.expected);
  // Nothing beyond the given size is touched.
  for (std::size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatBufferCTest,
                         ::testing::Values(BufferCase{10, 42, "42", 2}, BufferCase{10, 123456789, "123456789", 9},
                                           BufferCase{10, 1234567890, "123456789", 9},
                                           BufferCase{10, INT_MIN, "-21474836", 9},
                                           BufferCase{12, INT_MIN, "-2147483648", 11}, BufferCase{1, 5, "", 0}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FormatBufferC, ZeroSizeWritesNothing) {
  char buffer[2] = {'#', '#'};
  EXPECT_EQ(FormatBufferC(buffer, 0, "%d", 1), 0);
  EXPECT_EQ(buffer[0], '#');
}

}  // namespace
}  // namespace common
