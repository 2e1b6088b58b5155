// GUID texts: what parses, what fails, and the form written back.
#include "platform/com/guid.h"

#include <gtest/gtest.h>

#include "platform/com/hresult.h"

namespace platform {
namespace {

// Checks GUID text in both directions, and the HRESULT values that go with it. A table of texts
// runs through the narrow parser and the wide one, which must agree; accepted texts are then
// written back and compared in upper case, while a null second column means both parsers must
// refuse. Further tests pin the field layout, the handling of null arguments and short buffers,
// and the numbers of the error codes.
struct GuidCase {
  const char* text;
  const char* written_back;  // nullptr: refused
};

TEST(GuidText, ParsesTheRegistryFormAndFormatsItBackInUpperCase) {
  const GuidCase cases[] = {
      {"{A4C31911-82B8-4174-AA79-307F7227F1C7}", "{A4C31911-82B8-4174-AA79-307F7227F1C7}"},
      {"{00000000-0000-0000-C000-000000000046}", "{00000000-0000-0000-C000-000000000046}"},
      {"{ffffffff-ffff-ffff-ffff-ffffffffffff}", "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},  // lower case
      {"{a4c31911-82B8-4174-aA79-307f7227F1c7}", "{A4C31911-82B8-4174-AA79-307F7227F1C7}"},  // mixed
      {"A4C31911-82B8-4174-AA79-307F7227F1C7", nullptr},                                       // no braces
      {"{A4C31911-82B8-4174-AA79-307F7227F1C7", nullptr},                                      // no closing brace
      {"(A4C31911-82B8-4174-AA79-307F7227F1C7)", nullptr},                                     // other brackets
      {"{A4C31911-82B8-4174-AA79-307F7227F1C}", nullptr},                                      // one digit short
      {"{A4C31911-82B8-4174-AA79-307F7227F1C70}", nullptr},                                    // one digit long
      {"{A4C31911-82B8-4174-AA79-307F7227F1C7} ", nullptr},                                    // trailing blank
      {"{A4C3191G-82B8-4174-AA79-307F7227F1C7}", nullptr},                                     // non-hex
      {"{A4C31911-82B8-4174-AA79-307F7227F1 7}", nullptr},                                     // blank inside
      {"{A4C31911+82B8-4174-AA79-307F7227F1C7}", nullptr},                                     // dash replaced
      {"{A4C3191-182B8-4174-AA79-307F7227F1C7}", nullptr},                                     // dash moved
      {"{+4C31911-82B8-4174-AA79-307F7227F1C7}", nullptr},                                     // sign
      {"{}", nullptr},
      {"", nullptr},
  };
  for (const GuidCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<GUID> parsed = parse_guid(c.text);
    // Widening one char at a time is enough because every text in the table is ASCII.
    std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
    GUID from_wide;
    HRESULT hr = CLSIDFromString(wide.c_str(), &from_wide);
    if (c.written_back == nullptr) {
      EXPECT_FALSE(parsed);
      EXPECT_EQ(hr, CO_E_CLASSSTRING);
      // A refused text must also leave the output all zeros, so that a caller who misses the error
      // does not go on with half a GUID.
      EXPECT_EQ(from_wide, GUID{});
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(from_wide, *parsed);
    EXPECT_EQ(to_string(*parsed), c.written_back);
    char16_t buffer[39];
    // The 39 is 32 digits, 4 dashes, 2 braces and the terminator, which the returned count
    // includes.
    ASSERT_EQ(StringFromGUID2(*parsed, buffer, 39), 39);
    EXPECT_EQ(std::u16string(buffer), to_u16string(*parsed));
  }
}

TEST(GuidText, FieldsLandInWindowsLayout) {
  constexpr GUID id = guid("{7844D642-12BB-435B-B110-636EBA93D706}");
  // Being a static_assert, this also shows that guid() works at compile time. The first three
  // groups become numbers; the remaining digits are stored as bytes in the order written, from B1
  // to 06.
  static_assert(id.Data1 == 0x7844D642u && id.Data2 == 0x12BB && id.Data3 == 0x435B);
  EXPECT_EQ(id.Data4[0], 0xB1);
  EXPECT_EQ(id.Data4[7], 0x06);
}

TEST(GuidText, ForeignCharactersAndNullArgumentsAreRefused) {
  GUID out;
  // U+FF17 is a full-width seven. The text has the right length and shape, so only a strict test
  // for ASCII hex digits refuses it.
  const char16_t with_wide_digit[] = u"{A4C31911-82B8-4174-AA79-307F7227F1C\uFF17}";
  EXPECT_EQ(CLSIDFromString(with_wide_digit, &out), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromString(u"{A4C31911-82B8-4174-AA79-307F7227F1C7}", nullptr), E_INVALIDARG);
  // One short: 38 would hold the text but not its terminator, and the answer is 0, not a cut text.
  char16_t small[38];
  EXPECT_EQ(StringFromGUID2(GUID{}, small, 38), 0);
}

TEST(Hresults, KeepWindowsValues) {
  // A Win32 code goes into the low 16 bits below 0x8007: 2 gives 0x80070002, and 80, which is
  // 0x50, gives 0x80070050.
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(kErrorFileNotFound)), 0x80070002u);
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(kErrorFileExists)), 0x80070050u);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  // A value that is already negative passes through unchanged, so converting twice does no harm.
  EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<Win32Error>(E_FAIL)), E_FAIL);  // already an HRESULT
  EXPECT_EQ(static_cast<std::uint32_t>(E_ABORT), 0x80004004u);
  EXPECT_EQ(static_cast<std::uint32_t>(REGDB_E_CLASSNOTREG), 0x80040154u);
  EXPECT_EQ(static_cast<std::uint32_t>(E_NOINTERFACE), 0x80004002u);
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  // Success is decided by the sign alone, so any value that is not negative counts, not just S_OK
  // and S_FALSE.
  EXPECT_TRUE(SUCCEEDED(170));
  EXPECT_EQ(describe_hresult(E_NOINTERFACE), "E_NOINTERFACE (0x80004002)");
}

}  // namespace
}  // namespace platform
