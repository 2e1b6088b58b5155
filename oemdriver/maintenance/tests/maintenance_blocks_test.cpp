// The clock block and the shading-parameter blocks as byte images.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "oemdriver/maintenance/maintenance_blocks.h"

namespace oem::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compares the three block builders with byte images written out by hand, with no device involved.
// Of turns a fixed-size array into Bytes so that a whole block is compared at once, unwritten zero
// bytes included. RecordWithOffset supplies a control record that is zero except for its offset.
template <std::size_t N>
Bytes Of(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

std::array<std::uint8_t, 32> RecordWithOffset(std::int32_t offset) {
  std::array<std::uint8_t, 32> record{};
  std::memcpy(record.data() + 8, &offset, 4);
  return record;
}

TEST(ClockBlock, YearBigEndianThenOneByteEach) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 115 is 2015 (0x07DF) and month 1 is
  // February.
  t.tm_year = 115;
  t.tm_mon = 1;
  t.tm_mday = 25;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(Of(ClockBlock(t)), (Bytes{0x00, 0x00, 0x07, 0xDF, 0x02, 0x19, 0x0E, 0x03, 0x09}));
}

TEST(ShadingOffsetBlock, SignAndMagnitudeInBytesTwoToFour) {
  struct Case {
    std::int32_t offset;
    Bytes expected;  // bytes 2-4, or empty when refused
  };
  // Both limits, 0x7FFFFF and its negative, must still fit, while one step past either is refused.
  // INT32_MIN is here because it has no positive counterpart.
  const Case cases[] = {
      {0, {0x00, 0x00, 0x00}},           {-5, {0x80, 0x00, 0x05}},          {5, {0x00, 0x00, 0x05}},
      {0x123456, {0x12, 0x34, 0x56}},    {-0x7FFFFF, {0xFF, 0xFF, 0xFF}},  {0x7FFFFF, {0x7F, 0xFF, 0xFF}},
      {0x800000, {}},                    {-0x800000, {}},                  {INT32_MIN, {}},
  };
  for (const Case& c : cases) {
    const auto block = ShadingOffsetBlock(RecordWithOffset(c.offset));
    if (c.expected.empty()) {
      EXPECT_FALSE(block) << c.offset;
      continue;
    }
    ASSERT_TRUE(block) << c.offset;
    EXPECT_EQ(Of(*block), (Bytes{0, 0, c.expected[0], c.expected[1], c.expected[2], 0, 0, 0})) << c.offset;
  }
}

TEST(ShadingParameters, RecordBytesModeAndKind) {
  std::array<std::uint8_t, 32> record{};
  // Eight different values show that bytes 0-7 are copied in order, with no word swapped at this
  // stage.
  for (std::size_t i = 0; i < 8; ++i) record[i] = static_cast<std::uint8_t>(0x10 + i);
  record[16] = 3;
  // Byte 11 is the record's byte 17 when it is 0, 1 or 5, else 1.
  const std::pair<std::uint8_t, std::uint8_t> kinds[] = {{0, 0}, {1, 1}, {5, 5}, {2, 1}, {4, 1}, {0xFF, 1}};
  for (const auto& [kind, expected] : kinds) {
    record[17] = kind;
    EXPECT_EQ(Of(ShadingParameters(record, 7)),
              (Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 3, 7, 1, expected, 0, 0, 0, 0}))
        << int{kind};
  }
}

}  // namespace
}  // namespace oem::testing
