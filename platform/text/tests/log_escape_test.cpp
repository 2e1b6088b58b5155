// The escaped log text: what is escaped, what stays as written, and that every
// byte string comes back whole.
#include "platform/text/log_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

std::string Escaped(std::string_view text, Backslash backslash = Backslash::kEscaped) {
  std::string line;
  append_escaped_log_text(line, text, backslash);
  return line;
}

TEST(LogEscape, ControlsAndInvisibleFormatCharactersAreEscaped) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"a\nb", "a\\nb"},
      {"a\rb", "a\\rb"},
      {"a\tb", "a\\tb"},
      {"\x1B[2J", "\\x1B[2J"},
      {"\x7F", "\\x7F"},
      {"\xC2\x9B", "\\xC2\\x9B"},                  // C1 control sequence introducer
      {"\xE2\x80\xA8", "\\xE2\\x80\\xA8"},          // line separator
      {"x\xE2\x80\xAEy", "x\\xE2\\x80\\xAEy"},      // right-to-left override
      {"x\xE2\x80\x8By", "x\\xE2\\x80\\x8By"},      // zero-width space
      {"\xEF\xBB\xBF", "\\xEF\\xBB\\xBF"},          // zero-width no-break space
      {"\xFF", "\\xFF"},                            // not UTF-8
      {"K\xC3\xB6ln \xE6\x97\xA5", "K\xC3\xB6ln \xE6\x97\xA5"},  // visible text as it is
      {"C:\\Log", "C:\\\\Log"},
  };
  for (const Case& c : cases) EXPECT_EQ(Escaped(c.text), c.escaped) << c.escaped;
}

TEST(LogEscape, TraceLogsKeepTheBackslashAndEscapeTheRest) {
  EXPECT_EQ(Escaped("C:\\Log\\x.log\n", Backslash::kKept), "C:\\Log\\x.log\\n");
}

TEST(LogEscape, EveryByteStringSurvivesTheRoundTrip) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (const std::string& text : {all, std::string("\\x41"), std::string("\\"), std::string("x\\")}) {
    const std::string field = Escaped(text);
    EXPECT_EQ(field.find_first_of("\t\n\r"), std::string::npos);
    EXPECT_EQ(unescape_log_text(field), text);
  }
}

}  // namespace
}  // namespace platform
