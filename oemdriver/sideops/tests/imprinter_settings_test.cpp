// Imprinter settings built from a small record, refusals, and the date-time
// entries checked against groups and kinds.
#include <gtest/gtest.h>

#include <cstring>

#include "oemdriver/sideops/imprinter_settings.h"

namespace oem::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A zeroed record whose first word already holds its full size, in host order. The setters return
// the record itself, so a test chains only the fields it needs.
struct Record {
  std::array<std::uint8_t, kImprinterRecordSize> bytes{};
  Record() {
    const std::uint32_t size = kImprinterRecordSize;
    std::memcpy(bytes.data(), &size, 4);
  }
  Record& Long(std::size_t at, std::uint32_t v) {
    // Copied bytewise because some offsets, such as 58, are not multiples of 4.
    std::memcpy(bytes.data() + at, &v, 4);
    return *this;
  }
  Record& Byte(std::size_t at, std::uint8_t v) {
    bytes[at] = v;
    return *this;
  }
};

// Runs both steps, reading the record and then building from it. An empty optional is a refusal,
// and a text or data pointer left at its default stands for one the caller did not give.
std::optional<ImprinterSettings> Build(const Record& r, const std::uint8_t* text1 = nullptr,
                                       const std::uint8_t* data_b = nullptr, const std::uint8_t* text3 = nullptr) {
  return BuildImprinterSettings(ReadImprinterRecord(r.bytes.data(), text1, data_b, text3));
}

TEST(ImprinterSettings, GroupsOffGiveClearedSettings) {
  const auto s = Build(Record{});
  // Having nothing switched on is a success with default settings, not a refusal.
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, ImprinterSettings{});
}

TEST(ImprinterSettings, GroupABlocksFromASmallRecord) {
  // The chain ends in a reference to the temporary, which is copied into r before the temporary
  // dies.
  const Record r = Record{}
                       .Byte(4, 1)        // group A
                       .Byte(6, 0x22)     // value 2
                       .Byte(7, 0x99)     // text-1 header
                       .Byte(8, 0xA1)     // item 0 attribute
                       .Byte(18, 2)       // item 0: 2 characters
                       .Byte(19, 1)       // item 1: 1 character
                       .Long(28, 0x01020304)
                       .Long(32, 0x0A0B0C0D);
  // Items of 2 and 1 characters at two bytes each take 6 bytes; the two 'x' bytes lie beyond them
  // and must not reach the block.
  const Bytes text = {'A', 0, 'B', 0, 'C', 0, 'x', 'x'};
  const auto s = Build(r, text.data());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->flags[kImprinterEnabled], 1);
  EXPECT_EQ(s->flags[kImprinterGroupA], 1);
  // The words were stored in host order and come out big-endian, so 0x01020304 becomes 1, 2, 3, 4;
  // the single byte 0x22 is widened to four bytes.
  EXPECT_EQ(s->group_a_values[0], (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(s->group_a_values[1], (std::array<std::uint8_t, 4>{0, 0, 0, 0x22}));
  EXPECT_EQ(s->group_a_values[2], (std::array<std::uint8_t, 4>{0x0A, 0x0B, 0x0C, 0x0D}));
  // 22 + 2 x 3 bytes: header, 0, (attribute, length) x 10, the characters.
  Bytes expected = {0x99, 0, 0xA1, 2, 0, 1};
  expected.resize(22, 0);
  expected.insert(expected.end(), text.begin(), text.begin() + 6);
  EXPECT_EQ(s->text1, expected);
  EXPECT_TRUE(s->text3.empty());
  EXPECT_TRUE(s->group_b_data.empty());
}

TEST(ImprinterSettings, GroupBAndCAndTheRefusals) {
  const Bytes data_b = {9, 8, 7};
  const Bytes text3 = {'Z', 0};
  // Group A stays off here. Group B is on with value 77 and 3 bytes of data, and the group C kind
  // is 6 with value 5.
  const Record r = Record{}.Byte(5, 1).Long(36, 77).Long(40, 3).Byte(44, 6).Byte(45, 0x31).Byte(52, 1).Long(58, 5);
  const auto s = Build(r, nullptr, data_b.data(), text3.data());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->group_b_data, data_b);
  EXPECT_EQ(s->group_b_value, (std::array<std::uint8_t, 4>{0, 0, 0, 77}));
  EXPECT_EQ(s->group_c_value, (std::array<std::uint8_t, 4>{0, 0, 0, 5}));
  // The one character 'Z' adds 2 bytes to a 14-byte head.
  EXPECT_EQ(s->text3.size(), 14u + 2);
  // No text-1 characters are counted, so the null text1 is accepted and the block is its 22-byte
  // head alone.
  EXPECT_EQ(s->text1.size(), 22u) << "a kind brings the text-1 block";

  struct Case {
    const char* what;
    Record record;
    const std::uint8_t* data_b;
  };
  // Each record breaks one rule. The length 0x1000000 is one more than 24 bits can hold, and
  // data_b has only 3 bytes behind it, so that refusal has to come before the data is copied.
  const Case refused[] = {
      {"kind 7", Record{}.Byte(44, 7), nullptr},
      {"group B data not given", Record{}.Byte(5, 1).Long(40, 3), nullptr},
      {"group B data beyond one transfer", Record{}.Byte(5, 1).Long(40, 0x1000000), data_b.data()},
      {"text-1 characters not given", Record{}.Byte(4, 1).Byte(18, 1), nullptr},
  };
  for (const Case& c : refused) EXPECT_FALSE(Build(c.record, nullptr, c.data_b)) << c.what;
}

TEST(ImprinterSettings, RecordReadNoFurtherThanItsSize) {
  // The array really ends after 8 bytes, so the size word is what must stop the read; a
  // full-length copy would run past it.
  std::array<std::uint8_t, 8> shortRecord{};
  const std::uint32_t size = 8;
  std::memcpy(shortRecord.data(), &size, 4);
  shortRecord[4] = 1;  // group A on; everything past byte 7 reads as zero
  const ImprinterInput input = ReadImprinterRecord(shortRecord.data(), nullptr, nullptr, nullptr);
  EXPECT_EQ(input.record[4], 1);
  EXPECT_TRUE(std::all_of(input.record.begin() + 8, input.record.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(ImprinterDateTime, EntriesAgainstGroupsAndKinds) {
  struct Case {
    bool group_a, group_b;
    std::uint8_t kind;
    std::uint8_t entry;
    bool fits;
  };
  // For 0x01 group B must be on, for 0x02 group A. In the entries ending in 8, the high digit
  // selects the kind: 0x08 fits kind 1, 0x18 kind 2, and so on to 0x58 for kind 6. Then 0x68 fits
  // kind 1 and 0x78 kind 2 again, while 0x88 is refused even with kind 6.
  const Case cases[] = {
      {false, false, 1, 0x00, true},  {false, false, 1, 0x01, false}, {false, true, 1, 0x01, true},
      {false, false, 1, 0x02, false}, {true, false, 1, 0x02, true},   {true, true, 0, 0x08, false},
      {false, false, 1, 0x08, true},  {false, false, 2, 0x08, false}, {false, false, 2, 0x18, true},
      {false, false, 3, 0x28, true},  {false, false, 4, 0x28, false}, {false, false, 4, 0x38, true},
      {false, false, 5, 0x48, true},  {false, false, 5, 0x58, false}, {false, false, 6, 0x58, true},
      {false, false, 1, 0x68, true},  {false, false, 2, 0x78, true},  {false, false, 6, 0x88, false},
  };
  for (const Case& c : cases) {
    ImprinterSettings s;
    s.flags[kImprinterGroupA] = c.group_a;
    s.flags[kImprinterGroupB] = c.group_b;
    s.flags[kImprinterGroupCKind] = c.kind;
    // The leading 0x00 fits with everything off, so the result depends on the second entry and the
    // check cannot stop at the first.
    const std::uint8_t entries[] = {0x00, c.entry};
    EXPECT_EQ(DateTimeEntriesFit(s, entries), c.fits)
        << "A=" << c.group_a << " B=" << c.group_b << " kind=" << int{c.kind} << " entry=0x" << std::hex
        << int{c.entry};
  }
}

}  // namespace
}  // namespace oem::testing
