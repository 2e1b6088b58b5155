/*
 * Checks the rewriting of Windows printf formats in two layers: first the translated format string
 * alone, then the text that comes out once real arguments are formatted with it. The second layer
 * matters because a wrong length modifier would read its argument with the wrong size.
 */
#include "platform/text/format_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace platform {
namespace {

struct TranslationCase {
  const char* windows;
  const char* translated;
};

TEST(TranslateFormat, WindowsModifiersBecomeTheirLinuxForms) {
  const TranslationCase cases[] = {
      {"plain text", "plain text"},
      {"%d %i %u %x %X %08X %s", "%d %i %u %x %X %08X %s"},
      {"%I64d %I64u %I64x %I64X", "%lld %llu %llx %llX"},
      {"%-20I64d|%020I64u", "%-20lld|%020llu"},
      {"%Iu %Id %Ix", "%zu %zd %zx"},
      {"%I32d %I32u", "%d %u"},
      {"%S %hs %C %hc", "%s %s %c %c"},
      {"%ws %wc", "%ls %lc"},
      {"%*d %.*s %-*.*f", "%*d %.*s %-*.*f"},
      {"%ld %lu %lld %hd %hhu %zu %5.2f %e %g", "%ld %lu %lld %hd %hhu %zu %5.2f %e %g"},
      {"100%%", "100%%"},
      {"100%", "100%%"},
      {"%n", "%%n"},
      {"%5n", "%%5n"},
      {"%y and %Is", "%%y and %%Is"},
  };
  // The last rows of the table hold conversions that are not accepted. Their percent sign is
  // doubled, so "%5n" prints as the text %5n and consumes no argument.
  for (const TranslationCase& c : cases) {
    EXPECT_EQ(translate_format(c.windows), c.translated) << c.windows;
  }
}

TEST(FormatText, KeepsTheVisibleOutputOfWindowsFormats) {
  EXPECT_EQ(format_text("%I64d|%I64u|%I64X", static_cast<long long>(-5), 18446744073709551615ull,
                        static_cast<unsigned long long>(0xABCDEF0123ull)),
            "-5|18446744073709551615|ABCDEF0123");
  EXPECT_EQ(format_text("%Iu items", static_cast<std::size_t>(42)), "42 items");
  // A width is a minimum: 0x4f9 fills its three places, while 0x60 is padded with a space to "
  // 60".
  EXPECT_EQ(format_text("usb:0x%3x:0x%3x:%s", 0x4f9, 0x60, "DUNE9X"), "usb:0x4f9:0x 60:DUNE9X");
  EXPECT_EQ(format_text("hr=%08X %S", 0x80004005u, "narrow"), "hr=80004005 narrow");
  EXPECT_EQ(format_text("%s", "Größe"), "Größe");
  EXPECT_EQ(format_text("%i%%", 50), "50%");
  // Pointers print as on Windows, zero-padded to two digits per byte and without a 0x prefix.
  EXPECT_EQ(format_text("%p", reinterpret_cast<void*>(0x1234)),
            sizeof(void*) == 8 ? "0000000000001234" : "00001234");
  EXPECT_EQ(format_text(nullptr), "");
}

TEST(FormatText, LongResultsAreMeasuredNotCut) {
  // The expected result is 5002 characters long, brackets included.
  const std::string long_text(5000, 'a');
  EXPECT_EQ(format_text("[%s]", long_text.c_str()), "[" + long_text + "]");
}

}  // namespace
}  // namespace platform
