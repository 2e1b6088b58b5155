/*
 * Checks the BSTR functions first and then the `Bstr` owner built on them. The raw tests look at
 * the memory layout, the null and empty cases, refused lengths and replacement in place, and free
 * by hand what they still hold. The `Bstr` tests leave freeing to the destructor and follow one
 * string through copy, move, out-parameter, release and attach. The last test covers UTF-8 in both
 * directions, malformed input included.
 */
#include "platform/text/bstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace platform {
namespace {

// Reads the four bytes before the text directly, so the layout is checked without relying on
// `SysStringByteLen`.
std::uint32_t prefix_of(BSTR text) {
  std::uint32_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(text) - 4, 4);
  return value;
}

struct AllocCase {
  const char* name;
  // A plain function pointer, so a row allocates nothing until the loop calls it.
  BSTR (*make)();
  std::uint32_t length;
  std::uint32_t byte_length;
};

TEST(SysAllocString, LengthsPrefixAndTerminator) {
  const AllocCase cases[] = {
      {"empty", [] { return SysAllocString(u""); }, 0, 0},
      {"text", [] { return SysAllocString(u"DUNE9X"); }, 6, 12},
      {"stops at NUL", [] { return SysAllocString(u"ab\0cd"); }, 2, 4},
      {"len keeps NULs", [] { return SysAllocStringLen(u"ab\0cd", 5); }, 5, 10},
      {"len from null", [] { return SysAllocStringLen(nullptr, 3); }, 3, 6},
      {"len zero", [] { return SysAllocStringLen(u"xyz", 0); }, 0, 0},
      {"odd byte length", [] { return SysAllocStringByteLen("abc", 3); }, 1, 3},
      {"bytes from null", [] { return SysAllocStringByteLen(nullptr, 4); }, 2, 4},
  };
  for (const AllocCase& c : cases) {
    BSTR text = c.make();
    // Stops the test here, since the prefix and terminator reads below need a real string.
    ASSERT_NE(text, nullptr) << c.name;
    EXPECT_EQ(SysStringLen(text), c.length) << c.name;
    EXPECT_EQ(SysStringByteLen(text), c.byte_length) << c.name;
    EXPECT_EQ(prefix_of(text), c.byte_length) << c.name;
    char16_t terminator;
    // The terminator is looked up by byte length, not code units. In the odd row it starts at byte
    // 3, an unaligned place that needs `memcpy`.
    std::memcpy(&terminator, reinterpret_cast<const char*>(text) + c.byte_length, 2);
    EXPECT_EQ(terminator, u'\0') << c.name;
    SysFreeString(text);
  }
}

TEST(SysAllocString, EmbeddedNulsAndZeroFillSurvive) {
  BSTR text = SysAllocStringLen(u"a\0b", 3);
  // The explicit 3 matters: a view made from the literal alone would end at the first NUL.
  EXPECT_EQ(std::u16string_view(text, SysStringLen(text)), std::u16string_view(u"a\0b", 3));
  SysFreeString(text);
  BSTR zeros = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(zeros[0], u'\0');
  EXPECT_EQ(zeros[1], u'\0');
  SysFreeString(zeros);
}

TEST(SysAllocString, NullIsLengthZeroYetNotEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR empty = SysAllocString(u"");
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), SysStringLen(nullptr));
  SysFreeString(empty);
}

TEST(SysAllocString, ImpossibleLengthsFailCleanly) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  // Doubled in 32 bits this length becomes 0, so without the range check the call would return an
  // empty string.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(SysReAllocString, ReplacesAndAcceptsItsOwnText) {
  BSTR text = SysAllocString(u"first");
  ASSERT_TRUE(SysReAllocString(&text, u"second text"));
  EXPECT_EQ(std::u16string_view(text), u"second text");
  // Offset 7 in "second text" is where "text" begins, so the source lies in the string being
  // replaced. It passes only if the copy is made before the old string is freed.
  ASSERT_TRUE(SysReAllocStringLen(&text, text + 7, 4));
  EXPECT_EQ(std::u16string_view(text), u"text");
  // This also frees the last string, so nothing is left to release at the end.
  ASSERT_TRUE(SysReAllocString(&text, nullptr));
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(Bstr, DefaultIsNullAndCopiesKeepNullDistinctFromEmpty) {
  Bstr null_text;
  Bstr empty(u"");
  EXPECT_TRUE(null_text.is_null());
  EXPECT_FALSE(empty.is_null());
  EXPECT_EQ(null_text.length(), 0u);
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_EQ(null_text.view(), empty.view());

  Bstr null_copy(null_text);
  Bstr empty_copy(empty);
  EXPECT_TRUE(null_copy.is_null());
  EXPECT_FALSE(empty_copy.is_null());
  // Two owners must not share one pointer, or both destructors would free it.
  EXPECT_NE(empty_copy.get(), empty.get());
  EXPECT_EQ(null_text.to_utf8(), "");
}

TEST(Bstr, CopyMoveAndOutParameterKeepOneOwner) {
  Bstr original(std::u16string_view(u"x\0y", 3));
  Bstr copy = original;
  EXPECT_EQ(copy.view(), original.view());
  EXPECT_EQ(copy.length(), 3u);

  Bstr moved = std::move(copy);
  EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move): moved-from is null by contract
  EXPECT_EQ(moved.byte_length(), 6u);

  Bstr target(u"old");
  *target.put() = SysAllocString(u"from callee");
  // The "old" string was freed by `put`, and `target` now owns what was written to its slot.
  EXPECT_EQ(target.to_utf8(), "from callee");

  BSTR raw = target.release();
  EXPECT_TRUE(target.is_null());
  // The same pointer changes hands without a copy, and `again` frees it at the end of the test.
  Bstr again = Bstr::attach(raw);
  EXPECT_EQ(again.get(), raw);
  const Bstr& alias = again;
  again = alias;  // self-assignment keeps the string
  EXPECT_EQ(again.to_utf8(), "from callee");
}

TEST(Bstr, Utf8ConversionBothWays) {
  std::optional<Bstr> text = Bstr::from_utf8("Größe €");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->view(), u"Größe €");
  EXPECT_EQ(text->to_utf8(), "Größe €");
  // 0xC3 opens a two-byte sequence whose second byte is absent.
  EXPECT_EQ(Bstr::from_utf8("\xC3"), std::nullopt);
  std::optional<Bstr> empty = Bstr::from_utf8("");
  ASSERT_TRUE(empty.has_value());
  // Empty UTF-8 gives an allocated empty string, not a null one.
  EXPECT_FALSE(empty->is_null());
  char16_t lone_surrogate[] = {0xD800, 0};
  // 0xD800 is the first half of a surrogate pair with no second half, so it has no UTF-8 form. The
  // 0 after it ends the text.
  EXPECT_EQ(Bstr(lone_surrogate).to_utf8(), std::nullopt);
}

}  // namespace
}  // namespace platform
