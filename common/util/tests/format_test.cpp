// Formatting in the current and the "C" locale, and bounded formatting.
#include "common/util/format.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/process/process.h"

namespace common {
namespace {

// Checks printf-style formatting through plain cases, a comma locale and a bounded buffer. The
// locale tests compile a small locale with localedef, point LOCPATH at it and make it current, so
// output in the current locale and in the "C" locale can be told apart in one process. The bounded
// cases are a table of sizes and values run against a buffer filled with a known character.
TEST(FormatString, FormatsAnyLength) {
  std::string out = "old";
  const std::string long_text(5000, 'x');
  EXPECT_EQ(FormatString(out, "%s|%d", long_text.c_str(), 7), long_text + "|7");
}

TEST(FormatString, EmptyFormatAndEmptyResultsGiveAnEmptyString) {
  // Both formats measure to length 0: "" ignores the argument and "%s" prints an empty one. The
  // earlier "old" shows that the output is cleared even then.
  for (const char* format : {"", "%s"}) {
    SCOPED_TRACE(format);
    std::string out = "old";
    // The format is a variable on purpose: an empty literal draws a warning.
    EXPECT_EQ(FormatString(out, format, ""), "");
    out = "old";
    EXPECT_EQ(FormatStringC(out, format, ""), "");
  }
  std::string out = "old";
  EXPECT_EQ(FormatString(out, nullptr), "");
}

// A locale whose decimal separator is a comma, built for the test (the
// machine need not have one installed): only LC_NUMERIC is defined.
class CommaLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the name must be a writable array.
    char pattern[] = "/tmp/dune9x-locale-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    { std::ofstream(dir_ / "comma.def") << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                           "grouping 3;3\nEND LC_NUMERIC\n"; }
    platform::SpawnOptions options;
    options.program = "/usr/bin/localedef";
    options.arguments = {"localedef", "-c", "-i", (dir_ / "comma.def").string(), "-f", "UTF-8",
                         (dir_ / "xx_XX.UTF-8").string()};
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.stdout_fd = null;
    options.stderr_fd = null;
    platform::SpawnResult spawned = platform::Process::spawn(options);
    ::close(null);
    ASSERT_TRUE(spawned.process) << spawned.detail;
    ASSERT_EQ(spawned.process->wait(platform::kInfinite), platform::WaitResult::Signaled);
    // The exit code goes unchecked; what counts is that the compiled LC_NUMERIC file exists.
    ASSERT_TRUE(std::filesystem::exists(dir_ / "xx_XX.UTF-8" / "LC_NUMERIC")) << "localedef made no locale";
    ::setenv("LOCPATH", dir_.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "xx_XX.UTF-8"), nullptr);
  }
  void TearDown() override {
    // The locale is process-wide, so it goes back to "C" before later tests format numbers.
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
};

TEST_F(CommaLocaleTest, CFormattingKeepsThePointWhileTheCurrentLocaleHasAComma) {
  std::string out;
  EXPECT_EQ(FormatString(out, "%.2f", 1.5), "1,50");  // the locale is in force
  EXPECT_EQ(FormatStringC(out, "%.2f|%g", 1.5, 2.25), "1.50|2.25");
  char buffer[16];
  // Three characters, "0.5"; the terminator is not counted.
  EXPECT_EQ(FormatBufferC(buffer, sizeof buffer, "%.1f", 0.5), 3);
  EXPECT_STREQ(buffer, "0.5");
  // And the current locale is what it was afterwards.
  EXPECT_EQ(FormatString(out, "%.1f", 0.5), "0,5");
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
  // The fill makes a write past the given size visible.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(FormatBufferC(buffer, c.size, "%i", c.value), c.written);
  EXPECT_STREQ(buffer, c.expected);
  // Nothing beyond the given size is touched.
  for (std::size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;
}

// INT_MIN prints as "-2147483648", 11 characters: size 10 keeps the first nine and returns 9,
// while size 12 holds it all with the terminator. Size 1 has room for the terminator alone.
INSTANTIATE_TEST_SUITE_P(Cases, FormatBufferCTest,
                         ::testing::Values(BufferCase{10, 42, "42", 2}, BufferCase{10, 123456789, "123456789", 9},
                                           BufferCase{10, 1234567890, "123456789", 9},
                                           BufferCase{10, INT_MIN, "-21474836", 9},
                                           BufferCase{12, INT_MIN, "-2147483648", 11}, BufferCase{1, 5, "", 0}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FormatBufferC, ZeroSizeWritesNothing) {
  char buffer[2] = {'#', '#'};
  // With size 0 not even a terminator may be written, so the '#' stays.
  EXPECT_EQ(FormatBufferC(buffer, 0, "%d", 1), 0);
  EXPECT_EQ(buffer[0], '#');
}

}  // namespace
}  // namespace common
