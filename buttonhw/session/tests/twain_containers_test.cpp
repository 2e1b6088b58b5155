// Capability containers: every kind and item type read, the blocks the
// package sends, and malformed answers refused without reading past them.
#include "buttonhw/session/twain_containers.h"

#include <gtest/gtest.h>

#include <memory>

#include "buttonhw/session/tests/container_blocks.h"

using namespace twain;
using namespace blocks;

namespace {

// Checks the container decoders and encoders on bytes alone, with no source or session involved.
// Blocks are built by the helpers of container_blocks.h, copied into an Exact allocation and
// handed to a decoder as a span; encoded blocks are compared byte for byte with blocks from the
// same helpers. Most tests walk a table of cases whose `what` text names the failing row. Status
// codes are part of the contract: a malformed block and a hopeless item count are told apart. The
// constant is 1.0 in 16.16 fixed point.
constexpr std::int64_t kOne = 65536;

// The block in memory of exactly its size, so a sanitizer sees any read past it.
struct Exact {
  // The array is allocated at the block's own size because a vector may own spare capacity, where
  // a read past the end would go unnoticed. An empty block gives an empty span.
  explicit Exact(const Bytes& bytes) : size(bytes.size()), data(std::make_unique<std::byte[]>(bytes.size())) {
    std::copy(bytes.begin(), bytes.end(), data.get());
  }
  std::span<const std::byte> span() const { return {data.get(), size}; }
  std::size_t size;
  std::unique_ptr<std::byte[]> data;
};

TEST(TwainContainers, CurrentValueOfEveryKindAndItemType) {
  struct Case {
    const char* what;
    std::uint16_t con_type;
    Bytes block;
    std::uint16_t item_type;
    CFix32Value value;
  };
  // Items narrower than 32 bits are cut to their width before the sign is applied, so 0x1FF as
  // UINT8 is 0xFF and 0xFFF6 as INT16 is -10. A FIX32 adds its unsigned fraction to a signed whole
  // part: whole 0xFFFF is -1 and fraction 0x8000 is one half, together -0.5. The enumeration rows
  // choose an item other than the first, so ignoring CurrentIndex would show.
  const Case cases[] = {
      {"int8 sign-extended", TWON_ONEVALUE, OneValue(TWTY_INT8, 0xFF), TWTY_INT8, CFix32Value::Integer(-1)},
      {"int16 sign-extended", TWON_ONEVALUE, OneValue(TWTY_INT16, 0xFFFE), TWTY_INT16, CFix32Value::Integer(-2)},
      {"int32 sign-extended", TWON_ONEVALUE, OneValue(TWTY_INT32, 0xFFFFFFFD), TWTY_INT32, CFix32Value::Integer(-3)},
      {"uint8", TWON_ONEVALUE, OneValue(TWTY_UINT8, 0x1FF), TWTY_UINT8, CFix32Value::Integer(0xFF)},
      {"uint16", TWON_ONEVALUE, OneValue(TWTY_UINT16, 0xFFFE), TWTY_UINT16, CFix32Value::Integer(0xFFFE)},
      {"uint32", TWON_ONEVALUE, OneValue(TWTY_UINT32, 0xFFFFFFFF), TWTY_UINT32, CFix32Value::Integer(0xFFFFFFFF)},
      {"bool any non-zero", TWON_ONEVALUE, OneValue(TWTY_BOOL, 7), TWTY_BOOL, CFix32Value::Integer(1)},
      {"fix32 -0.5", TWON_ONEVALUE, OneValue(TWTY_FIX32, 0xFFFFu | 0x8000u << 16), TWTY_FIX32,
       CFix32Value::Scaled(-kOne / 2)},
      {"range current", TWON_RANGE, Range(TWTY_UINT16, 0, 6, 1, 4), TWTY_UINT16, CFix32Value::Integer(4)},
      {"array first", TWON_ARRAY, List(TWON_ARRAY, TWTY_INT16, {0xFFF6, 3}, 2), TWTY_INT16, CFix32Value::Integer(-10)},
      {"enumeration at CurrentIndex", TWON_ENUMERATION, List(TWON_ENUMERATION, TWTY_UINT16, {5, 0, 1}, 2, 1),
       TWTY_UINT16, CFix32Value::Integer(0)},
      {"enumeration of uint8", TWON_ENUMERATION, List(TWON_ENUMERATION, TWTY_UINT8, {9, 8, 7}, 1, 2), TWTY_UINT8,
       CFix32Value::Integer(7)},
      {"enumeration of fix32", TWON_ENUMERATION, List(TWON_ENUMERATION, TWTY_FIX32, {300, 600}, 4, 1), TWTY_FIX32,
       CFix32Value::Scaled(600 * kOne)},
  };
  for (const Case& c : cases) {
    Exact block(c.block);
    auto got = DecodeCurrentValue(c.con_type, block.span());
    // The assertion has to be fatal, since the value means nothing when the decode failed.
    ASSERT_TRUE(got.ok()) << c.what << ": " << std::hex << got.status;
    EXPECT_EQ(got.value.item_type, c.item_type) << c.what;
    EXPECT_EQ(got.value.value, c.value) << c.what;
  }
}

TEST(TwainContainers, MalformedAnswersAreRefused) {
  struct Case {
    const char* what;
    std::uint16_t con_type;
    Bytes block;
    TwStatus current;  // DecodeCurrentValue
    TwStatus list;     // DecodeValueList
  };
  // The two decoders need different parts of a block and so may disagree. An enumeration index of
  // 2 with two items leaves no current value, yet the list is intact. A range with step 0, or with
  // current 7 above a maximum of 6, still names its current value but cannot be expanded. A count
  // of 0xFFFFFFFF is kTwLowMemory for the list, while the smaller lie of 0x7FFFFFFF is
  // kTwBadValue.
  const Case cases[] = {
      {"empty block", TWON_ONEVALUE, Bytes{}, kTwBadValue, kTwBadValue},
      {"one-value cut short", TWON_ONEVALUE, Bytes(4), kTwBadValue, kTwBadValue},
      {"range cut short", TWON_RANGE, Bytes(20), kTwBadValue, kTwBadValue},
      {"NumItems 0xFFFFFFFF", TWON_ARRAY, List(TWON_ARRAY, TWTY_UINT16, {1, 2}, 2, 0, 0xFFFFFFFF), kTwBadValue,
       kTwLowMemory},
      {"items beyond the block", TWON_ARRAY, List(TWON_ARRAY, TWTY_UINT32, {1, 2}, 4, 0, 3), kTwBadValue, kTwBadValue},
      {"empty array", TWON_ARRAY, List(TWON_ARRAY, TWTY_UINT16, {}, 2), kTwBadValue, kTwBadValue},
      {"index out of range", TWON_ENUMERATION, List(TWON_ENUMERATION, TWTY_UINT16, {1, 2}, 2, 2), kTwBadValue, kTwOk},
      {"enumeration beyond the block", TWON_ENUMERATION,
       List(TWON_ENUMERATION, TWTY_UINT16, {1, 2}, 2, 0, 0x7FFFFFFF), kTwBadValue, kTwBadValue},
      {"strings are no numbers", TWON_ARRAY, List(TWON_ARRAY, TWTY_STR32, {1}, 4), kTwBadValue, kTwBadValue},
      {"frame item type", TWON_ONEVALUE, OneValue(TWTY_FRAME, 1), kTwBadValue, kTwBadValue},
      {"unknown container", 99, OneValue(TWTY_UINT16, 1), kTwBadValue, kTwBadValue},
      {"range step 0", TWON_RANGE, Range(TWTY_UINT16, 0, 6, 0, 1), kTwOk, kTwBadValue},
      {"range current above max", TWON_RANGE, Range(TWTY_UINT16, 0, 6, 1, 7), kTwOk, kTwBadValue},
  };
  for (const Case& c : cases) {
    // Both decoders get the same exact-sized block, so a lying count that was followed would read
    // outside the allocation under a sanitizer.
    Exact block(c.block);
    EXPECT_EQ(DecodeCurrentValue(c.con_type, block.span()).status, c.current) << c.what;
    EXPECT_EQ(DecodeValueList(c.con_type, block.span()).status, c.list) << c.what;
  }
}

TEST(TwainContainers, RangesExpandInWholeStepsWithinABound) {
  struct Case {
    const char* what;
    Bytes block;
    std::vector<std::int64_t> first_values;
    std::size_t count;
  };
  // Steps are counted from the current value in both directions. With 0 to 10, step 3 and current
  // 4, going down gives 1 and stops because -2 is below the minimum; going up gives 7 and 10. The
  // signed row has 0xFFFE as its minimum, which is -2. The FIX32 step has whole part 0 and
  // fraction 0x8000, so it is one half.
  const Case cases[] = {
      {"anchored at current", Range(TWTY_UINT16, 0, 10, 3, 4), {1, 4, 7, 10}, 4},
      {"units", Range(TWTY_UINT16, 0, 6, 1, 0), {0, 1, 2, 3, 4, 5, 6}, 7},
      {"signed", Range(TWTY_INT16, 0xFFFE, 2, 2, 0), {-2, 0, 2}, 3},
      {"the whole of 32 bits", Range(TWTY_UINT32, 0, 0xFFFFFFFF, 1, 0), {0, 1, 2}, kMaxRangeValues},
      {"fix32 halves", Range(TWTY_FIX32, 0, 2, 0x8000u << 16, 1), {0, kOne / 2, kOne, 3 * kOne / 2, 2 * kOne}, 5},
  };
  for (const Case& c : cases) {
    Exact block(c.block);
    auto got = DecodeValueList(TWON_RANGE, block.span());
    ASSERT_TRUE(got.ok()) << c.what;
    // The count is checked by itself because the full 32-bit range lists only its first three
    // values. It is also fatal, so the loop below cannot index past the result.
    ASSERT_EQ(got.value.values.size(), c.count) << c.what;
    for (std::size_t i = 0; i < c.first_values.size(); ++i) EXPECT_EQ(got.value.values[i].value, c.first_values[i]) << c.what;
  }
}

TEST(TwainContainers, ListsOfEveryKind) {
  Exact array(List(TWON_ARRAY, TWTY_UINT16, {5, 1, 0}, 2));
  auto got = DecodeValueList(TWON_ARRAY, array.span());
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.value.values.size(), 3u);
  EXPECT_EQ(got.value.values[1], CFix32Value::Integer(1));
  Exact one(OneValue(TWTY_UINT16, 6));
  // A one-value container reads as a list of one, so callers need no separate path for it.
  got = DecodeValueList(TWON_ONEVALUE, one.span());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value.values, std::vector<CFix32Value>{CFix32Value::Integer(6)});
}

TEST(TwainContainers, BooleanAnswers) {
  struct Case {
    const char* what;
    std::uint16_t con_type;
    Bytes block;
    TwStatus status;
    std::vector<bool> values;
    bool one_value;
  };
  // The one_value flag tells a lone answer from a full list, which matters because a lone value
  // does not say whether the other one is possible. An array is refused even when its items are
  // Boolean, and so is a one-value of another type. On each failure the values stay empty and the
  // flag false.
  const Case cases[] = {
      {"one-value", TWON_ONEVALUE, OneValue(TWTY_BOOL, 1), kTwOk, {true}, true},
      {"enumeration", TWON_ENUMERATION, List(TWON_ENUMERATION, TWTY_BOOL, {1, 0}, 2), kTwOk, {true, false}, false},
      {"NumItems 0", TWON_ENUMERATION, List(TWON_ENUMERATION, TWTY_BOOL, {}, 2), kTwBadValue, {}, false},
      {"NumItems 0xFFFFFFFF", TWON_ENUMERATION, List(TWON_ENUMERATION, TWTY_BOOL, {1}, 2, 0, 0xFFFFFFFF),
       kTwLowMemory, {}, false},
      {"items beyond the block", TWON_ENUMERATION, List(TWON_ENUMERATION, TWTY_BOOL, {1}, 2, 0, 9), kTwBadValue, {},
       false},
      {"not Boolean", TWON_ONEVALUE, OneValue(TWTY_UINT16, 1), kTwBadValue, {}, false},
      {"array", TWON_ARRAY, List(TWON_ARRAY, TWTY_BOOL, {1}, 2), kTwBadValue, {}, false},
  };
  for (const Case& c : cases) {
    Exact block(c.block);
    auto got = DecodeBooleanValues(c.con_type, block.span());
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(got.value.values, c.values) << c.what;
    EXPECT_EQ(got.value.one_value, c.one_value) << c.what;
  }
}

TEST(TwainContainers, StringsAtTheirStridesAndCut) {
  const std::string long_text(300, 'x');
  const std::string thirty_three(33, 'y');
  struct Case {
    const char* what;
    std::uint16_t con_type;
    Bytes block;
    TwStatus status;
    std::vector<std::string> strings;
    std::int32_t current;
  };
  // Items lie at fixed strides, 32 bytes for STR32 up to 256 for STR255. A 32-character STR32
  // fills its stride and leaves no room for a NUL, so the reader has to stop at the stride and not
  // run into the next item. The current index is -1 for arrays, 0 for a one-value and the stored
  // index for an enumeration; an index of 1 with one string refuses the whole list.
  const Case cases[] = {
      {"enumeration of STR255", TWON_ENUMERATION,
       Strings(TWON_ENUMERATION, TWTY_STR255, {"Feeder", "Flatbed"}, 256, 1), kTwOk, {"Feeder", "Flatbed"}, 1},
      {"array of STR32 at 32", TWON_ARRAY, Strings(TWON_ARRAY, TWTY_STR32, {"a", "bb", "ccc"}, 32), kTwOk,
       {"a", "bb", "ccc"}, -1},
      {"STR32 filling its stride", TWON_ARRAY, Strings(TWON_ARRAY, TWTY_STR32, {std::string(32, 'z')}, 32), kTwOk,
       {std::string(32, 'z')}, -1},
      {"STR64 at 64", TWON_ARRAY, Strings(TWON_ARRAY, TWTY_STR64, {"one", "two"}, 64), kTwOk, {"one", "two"}, -1},
      {"STR128 at 128", TWON_ARRAY, Strings(TWON_ARRAY, TWTY_STR128, {"p", "q"}, 128), kTwOk, {"p", "q"}, -1},
      {"one-value", TWON_ONEVALUE, Strings(TWON_ONEVALUE, TWTY_STR255, {"Flatbed"}, 0), kTwOk, {"Flatbed"}, 0},
      {"one-value cut at 255", TWON_ONEVALUE, Strings(TWON_ONEVALUE, TWTY_STR255, {long_text}, 0), kTwOk,
       {std::string(255, 'x')}, 0},
      {"index out of range", TWON_ENUMERATION, Strings(TWON_ENUMERATION, TWTY_STR255, {"a"}, 256, 1), kTwBadValue,
       {}, -1},
      {"not a string type", TWON_ARRAY, List(TWON_ARRAY, TWTY_UINT32, {1}, 4), kTwBadValue, {}, -1},
      {"NumItems 0", TWON_ARRAY, Strings(TWON_ARRAY, TWTY_STR255, {}, 256), kTwBadValue, {}, -1},
  };
  for (const Case& c : cases) {
    Exact block(c.block);
    auto got = DecodeStringValues(c.con_type, block.span());
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(got.value.strings, c.strings) << c.what;
    EXPECT_EQ(got.value.current_index, c.current) << c.what;
  }
  // Lying counts: the strings would lie past the block.
  Bytes lying = Strings(TWON_ARRAY, TWTY_STR255, {"a"}, 256);
  // NumItems is the 4 bytes at offset 2, after the 16-bit item type. It now claims two strings of
  // 256 bytes where the block holds one.
  Put(lying, 2, 2, 4);
  Exact lying_block(lying);
  EXPECT_EQ(DecodeStringValues(TWON_ARRAY, lying_block.span()).status, kTwBadValue);
  // The same block with the largest count moves from kTwBadValue to kTwLowMemory.
  Put(lying, 2, 0xFFFFFFFF, 4);
  Exact hopeless_block(lying);
  EXPECT_EQ(DecodeStringValues(TWON_ARRAY, hopeless_block.span()).status, kTwLowMemory);

  // The current string: cut at the type's maximum, even without its NUL.
  Bytes unterminated = Strings(TWON_ONEVALUE, TWTY_STR32, {thirty_three}, 0);
  // Dropping the last byte removes the NUL, leaving 33 characters up to the very end of the block.
  // The reader must stop after 32, the maximum of STR32, without searching for a terminator.
  unterminated.pop_back();
  Exact current(unterminated);
  auto one = DecodeStringValue(TWON_ONEVALUE, current.span());
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value.text, std::string(32, 'y'));
  EXPECT_EQ(DecodeStringValue(TWON_ARRAY, current.span()).status, kTwBadValue);
  // A numeric item is refused by the string reader, just as the numeric decoders refuse string
  // items.
  Exact number(OneValue(TWTY_UINT16, 1));
  EXPECT_EQ(DecodeStringValue(TWON_ONEVALUE, number.span()).status, kTwBadValue);
}

TEST(TwainContainers, BlocksThePackageSends) {
  struct Case {
    const char* what;
    std::uint16_t con_type;
    std::uint16_t item_type;
    bool empty;
    CFix32Value value;
    Bytes expected;  // the leading bytes; the rest of the 22 are zero
  };
  // Fractions are rounded by adding one half and taking the floor: 2.5 becomes 3 and -1.5 becomes
  // -1, sent as 0xFFFFFFFF. Values too wide for the type lose their high bits, so 0x1234 as INT8
  // goes out as 0x34, and any non-zero Boolean goes out as 1. For FIX32, 1.25 is whole 1 with
  // fraction 0x4000. The empty flag yields an array without items, but an enumeration that still
  // carries a 0.
  const Case cases[] = {
      {"bool one-value", TWON_ONEVALUE, TWTY_BOOL, false, CFix32Value::Integer(5), OneValue(TWTY_BOOL, 1)},
      {"uint16 rounded from 16.16", TWON_ONEVALUE, TWTY_UINT16, false, CFix32Value::Scaled(2 * kOne + kOne / 2),
       OneValue(TWTY_UINT16, 3)},
      {"int16 cut to its width", TWON_ONEVALUE, TWTY_INT16, false, CFix32Value::Integer(-1), OneValue(TWTY_INT16, 0xFFFF)},
      {"int8 cut to its width", TWON_ONEVALUE, TWTY_INT8, false, CFix32Value::Integer(0x1234), OneValue(TWTY_INT8, 0x34)},
      {"int32 rounded in 64 bits", TWON_ONEVALUE, TWTY_INT32, false, CFix32Value::Scaled(-3 * kOne / 2),
       OneValue(TWTY_INT32, 0xFFFFFFFF)},
      {"fix32 from an integer", TWON_ONEVALUE, TWTY_FIX32, false, CFix32Value::Integer(-1000),
       OneValue(TWTY_FIX32, 0xFC18)},
      {"fix32 from 16.16", TWON_ONEVALUE, TWTY_FIX32, false, CFix32Value::Scaled(kOne + kOne / 4),
       OneValue(TWTY_FIX32, 1u | 0x4000u << 16)},
      {"array of one", TWON_ARRAY, TWTY_UINT16, false, CFix32Value::Integer(2), List(TWON_ARRAY, TWTY_UINT16, {2}, 2)},
      {"empty array", TWON_ARRAY, TWTY_UINT16, true, CFix32Value::Integer(2), List(TWON_ARRAY, TWTY_UINT16, {}, 2)},
      {"enumeration of one", TWON_ENUMERATION, TWTY_UINT16, false, CFix32Value::Integer(9),
       List(TWON_ENUMERATION, TWTY_UINT16, {9}, 2)},
      {"empty enumeration", TWON_ENUMERATION, TWTY_UINT16, true, CFix32Value::Integer(9),
       List(TWON_ENUMERATION, TWTY_UINT16, {0}, 2)},
  };
  for (const Case& c : cases) {
    auto got = EncodeValueContainer(c.con_type, c.item_type, c.empty, c.value);
    ASSERT_TRUE(got.ok()) << c.what;
    ASSERT_EQ(got.value.size(), kSetContainerSize) << c.what;
    Bytes expected = c.expected;
    // The encoder always answers kSetContainerSize bytes here, whatever the container kind.
    // Growing the expected block fills it with zero bytes, so stray data in the padding fails the
    // comparison too.
    expected.resize(kSetContainerSize);
    EXPECT_EQ(got.value, expected) << c.what;
  }
  EXPECT_EQ(EncodeValueContainer(TWON_RANGE, TWTY_UINT16, false, {}).status, kTwBadValue);
  EXPECT_EQ(EncodeValueContainer(TWON_ONEVALUE, TWTY_STR32, false, {}).status, kTwBadValue);

  auto text = EncodeStringContainer(TWTY_STR32, std::string(32, 'a'));
  ASSERT_TRUE(text.ok());
  // The block is a 2-byte item type, 32 characters and one NUL, 35 bytes with the NUL at index 34.
  // By the same sum a full STR255 takes 258 bytes.
  EXPECT_EQ(text.value.size(), 35u);
  EXPECT_EQ(text.value[34], std::byte{0});
  // A string one character over its type's maximum is refused with kTwSeqError, not cut as it is
  // when read. An item type that holds no string is kTwBadValue instead.
  EXPECT_EQ(EncodeStringContainer(TWTY_STR32, std::string(33, 'a')).status, kTwSeqError);
  EXPECT_EQ(EncodeStringContainer(TWTY_STR255, std::string(256, 'a')).status, kTwSeqError);
  EXPECT_EQ(EncodeStringContainer(TWTY_UINT16, "a").status, kTwBadValue);
  EXPECT_EQ(EncodeStringContainer(TWTY_STR255, std::string(255, 'a')).value.size(), 258u);
}

}  // namespace
