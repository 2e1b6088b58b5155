// INQUIRY data to the ability records: the rows that carry logic (conditions
// joined with "or", feature overrides, the list rule, the extended-inquiry
// pass), the formal-name rule and this model's own values.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "oemdriver/abilities/inquiry_ability.h"

namespace oem {
namespace {

std::uint32_t U32(const ScannerAbilityEx& r, std::size_t at) {
  // The top byte is widened before the shift because 0x80 or more shifted by 24 does not fit a
  // signed int. The other three bytes fit as they are.
  return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<std::uint32_t>(r[at + 3]) << 24;
}
template <std::size_t N>
std::uint16_t U16(const std::array<std::uint8_t, N>& r, std::size_t at) {
  return static_cast<std::uint16_t>(r[at] | r[at + 1] << 8);
}
template <std::size_t N>
std::string Text(const std::array<std::uint8_t, N>& r, std::size_t at, std::size_t width) {
  const auto* begin = reinterpret_cast<const char*>(r.data() + at);
  return std::string(begin, strnlen(begin, width));
}

// The set is captured by value, so the feature test stays valid after this function returns.
AbilityInputs WithFeatures(std::set<std::uint32_t> features) {
  AbilityInputs in;
  in.feature = [features](std::uint32_t bit) { return features.count(bit) == 1; };
  return in;
}

TEST(InquiryToAbility, AllZeroInquiry) {
  const AbilityInputs in;
  const ScannerAbilityEx ex = InquiryToAbilityEx(in);
  EXPECT_EQ(U32(ex, 68), 0x37D8005u);
  // The constant 0x82418BF7 plus 0x1000000, which is set because bit 0x80 of byte 39 is clear.
  EXPECT_EQ(U32(ex, 72), 0x83418BF7u);
  EXPECT_EQ(U16(ex, 98), 0x80);
  EXPECT_EQ(U32(ex, 114), 0x80000u);
  EXPECT_EQ(U32(ex, 118), 0x80800u);
  const ScannerAbility ab = InquiryToAbility(in);
  EXPECT_EQ(ab[18], 0x88);
  EXPECT_EQ(ab[19], 1);
  EXPECT_EQ(ab[20], 0x80);
  // Bytes 32 and 33 are inverted flags: bit 0x8 of byte 50 is clear, so both read 1.
  EXPECT_EQ(ab[32], 1);
  EXPECT_EQ(ab[33], 1);
}

TEST(InquiryToAbility, ThisModelsFeaturesAndInterfaceTexts) {
  // Feature 31 drives the list and the two 8s, feature 63 blocks a capability bit, and the absence
  // of 36 leaves the interface texts as given.
  AbilityInputs in = WithFeatures({9, 13, 17, 20, 31, 38, 43, 44, 63, 65});
  in.interface_text1 = "USB";
  in.interface_text2 = "USB ";
  // Values other than 8, so the 8s expected in bytes 111 and 112 can only come from the feature
  // override.
  in.inquiry[58] = 1;
  in.inquiry[59] = 2;
  in.inquiry[156] = 0x0C;  // bits 0x8 and 0x4: capability 5 bit 0x40000000 only without feature 63
  const ScannerAbilityEx ex = InquiryToAbilityEx(in);
  EXPECT_EQ(ex[106], 5);
  EXPECT_EQ(ex[107], 1);
  EXPECT_EQ(std::vector<std::uint8_t>(ex.begin() + 60, ex.begin() + 68), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(ex[111], 8);
  EXPECT_EQ(ex[112], 8);
  EXPECT_EQ(Text(ex, 40, 8), "USB");
  // Without feature 36 the text is copied unchanged, trailing space included.
  EXPECT_EQ(Text(ex, 52, 8), "USB ");
  EXPECT_EQ(U32(ex, 114) & 0x40000000u, 0u);
  // The same two bits of byte 156 still set 0x30 in this word, which does not depend on feature
  // 63.
  EXPECT_EQ(U32(ex, 118) & 0x30u, 0x30u);
  // With feature 36 a text beginning with "usb" in any case reads "USB".
  in = WithFeatures({36});
  in.interface_text1 = "usb Unlink";
  in.interface_text2 = "Usbx";
  const ScannerAbilityEx usb = InquiryToAbilityEx(in);
  EXPECT_EQ(Text(usb, 40, 8), "USB");
  EXPECT_EQ(Text(usb, 52, 8), "USB");
}

TEST(InquiryToAbility, TextsAndTheFormalName) {
  AbilityInputs in;
  // The eighth letter is there to show that only seven bytes are taken.
  std::memcpy(in.inquiry.data() + 8, "KESTRELN", 8);
  std::memcpy(in.inquiry.data() + 16, "DUNE9X  Scanner ", 16);
  std::memcpy(in.inquiry.data() + 32, "1.05", 4);
  ScannerAbilityEx ex = InquiryToAbilityEx(in);
  EXPECT_EQ(Text(ex, 0, 8), "KESTREL");
  // Trimming removes the last space but keeps the two inside the text.
  EXPECT_EQ(Text(ex, 12, 20), "DUNE9X  Scanner");
  EXPECT_EQ(Text(ex, 32, 4), "1.05");
  ScannerAbility ab = InquiryToAbility(in);
  EXPECT_EQ(Text(ab, 0, 8), "DUNE9X ");
  EXPECT_EQ(Text(ab, 8, 4), "1.0");

  in.formal_name = "Front Desk Unit1";  // 16 characters
  ex = InquiryToAbilityEx(in);
  // All 16 characters fit the 20-byte field here, while the short record below has room for eight.
  EXPECT_EQ(Text(ex, 12, 20), "Front Desk Unit1");
  ab = InquiryToAbility(in);
  EXPECT_EQ(Text(ab, 0, 8), "Front De");
  EXPECT_EQ(Text(ab, 8, 4), "1.0");  // the name does not run into the revision
  // Feature 40 keeps the INQUIRY text.
  in.feature = [](std::uint32_t bit) { return bit == 40; };
  EXPECT_EQ(Text(InquiryToAbilityEx(in), 12, 20), "DUNE9X  Scanner");
}

TEST(InquiryToAbility, ResolutionsByByte39) {
  AbilityInputs in;
  in.inquiry[38] = 6;
  const std::uint8_t list[] = {0x01, 0x2C, 0x02, 0x58, 0x04, 0xB0, 0x09, 0x60};  // 300, 600, 1200, 2400
  // Fills bytes 40 to 47, four big-endian pairs, one for each resolution field of the long record.
  std::memcpy(in.inquiry.data() + 40, list, sizeof list);
  ScannerAbilityEx ex = InquiryToAbilityEx(in);
  // Bit 0x20 of byte 39 is still clear, so the pairs are ignored and each field is 6 x 100.
  for (std::size_t at : {90, 92, 94, 96}) EXPECT_EQ(U16(ex, at), 600) << at;
  EXPECT_EQ(U16(InquiryToAbility(in), 14), 600);
  in.inquiry[39] = 0x20;
  ex = InquiryToAbilityEx(in);
  EXPECT_EQ(U16(ex, 90), 300);
  EXPECT_EQ(U16(ex, 96), 2400);
  const ScannerAbility ab = InquiryToAbility(in);
  // The short record starts at byte 44, the third pair, so its first value is 1200 and not 300.
  EXPECT_EQ(U16(ab, 14), 1200);
  EXPECT_EQ(U16(ab, 16), 2400);
}

TEST(InquiryToAbility, BitsSetByEitherOfTwoConditions) {
  // One row sets at most one INQUIRY byte besides its features, then looks for one bit in one word
  // of the long record.
  struct Case {
    const char* what;
    std::set<std::uint32_t> features;
    std::size_t byte;
    std::uint8_t value;
    std::size_t field;  // offset of the 32-bit word
    std::uint32_t bit;
  };
  const Case cases[] = {
      {"cap 0x10 by byte 52", {}, 52, 0x80, 68, 0x10},
      {"cap 0x10 by byte 93", {}, 93, 0x20, 68, 0x10},
      {"cap 0x400 by 87/88", {}, 0, 0, 68, 0},
      {"cap5 0x40000 by feature 14", {14}, 0, 0, 114, 0x40000},
      {"cap5 0x40000 by byte 95", {}, 95, 0x04, 114, 0x40000},
      {"cap5 0x1000000 by feature 12", {12}, 0, 0, 114, 0x1000000},
      {"cap5 0x800000 by feature 3", {3}, 0, 0, 114, 0x800000},
      {"cap5 0x800000 by byte 128", {}, 128, 0x40, 114, 0x800000},
      {"cap5 0x100000 by byte 149", {}, 149, 0x40, 114, 0x100000},
      {"cap5 0x100000 needs byte 96 with feature 49", {49}, 96, 0x01, 114, 0x100000},
      {"cap5 0x20 by byte 93 bit 0x80", {}, 93, 0x80, 114, 0x20},
      {"cap6 0x10000 by byte 157", {}, 157, 0x08, 118, 0x10000},
      {"cap7 0x4 by byte 148", {}, 148, 0x80, 133, 0x4},
      {"cap7 0x100000 by byte 159", {}, 159, 0x10, 133, 0x100000},
  };
  for (const Case& c : cases) {
    AbilityInputs in = WithFeatures(c.features);
    in.inquiry[c.byte] = c.value;
    // A row with no bit has nothing to check. Bit 0x400 needs bytes 87 and 88 together, which a
    // row cannot express, so it is tested separately after the loop.
    if (c.bit == 0) continue;
    EXPECT_EQ(U32(InquiryToAbilityEx(in), c.field) & c.bit, c.bit) << c.what;
  }
  // Feature 49 alone does not set it.
  EXPECT_EQ(U32(InquiryToAbilityEx(WithFeatures({49})), 114) & 0x100000u, 0u);
  AbilityInputs full;
  full.inquiry[87] = full.inquiry[88] = 0xFF;
  EXPECT_EQ(U32(InquiryToAbilityEx(full), 68) & 0x400u, 0x400u);
  // Byte 131: byte 129 plus 0x80 with a colour feature.
  AbilityInputs colour = WithFeatures({7});
  colour.inquiry[129] = 0x05;
  EXPECT_EQ(InquiryToAbilityEx(colour)[131], 0x85);
}

// Each row names the features and byte 91, then the expected count, flag and first list byte.
// Pairs of features check which one takes precedence.
TEST(InquiryToAbility, ListRuleByFeature) {
  struct Case {
    std::set<std::uint32_t> features;
    std::uint8_t byte91;
    std::uint8_t count, flag, first;
  };
  const Case cases[] = {
      {{31, 57}, 0, 5, 1, 1},  // 31 first
      {{57, 58}, 0, 0, 1, 0},  // then 57: everything cleared
      {{58, 39}, 0, 5, 0, 1},
      {{39}, 7, 9, 1, 4},      // 39 sets the flag only
      {{}, 7, 9, 0, 4},        // gamma bytes 7 or 8 clear the flag
      {{}, 6, 9, 3, 4},        // otherwise the INQUIRY bytes stand
  };
  for (const Case& c : cases) {
    AbilityInputs in = WithFeatures(c.features);
    in.inquiry[91] = c.byte91;
    // 9, 3 and 4 are values the list rule never writes to these places, so each result shows
    // whether the rule or the INQUIRY data supplied it.
    in.inquiry[63] = 9;
    in.inquiry[64] = 3;
    in.inquiry[65] = 4;
    const ScannerAbilityEx ex = InquiryToAbilityEx(in);
    EXPECT_EQ(ex[106], c.count) << *c.features.begin();
    EXPECT_EQ(ex[107], c.flag);
    EXPECT_EQ(ex[60], c.first);
  }
}

TEST(InquiryToAbility, ExtendedInquiryPass) {
  AbilityInputs in = WithFeatures({46});
  in.inquiry[62] = 0xA8;  // 0x80|0x20 and 0x08
  in.inquiry[85] = 0x0A;
  in.inquiry[86] = 0x20;
  in.inquiry[87] = in.inquiry[88] = 0xFF;
  // ADF not connected: the feeder bits reduced, the ADF sizes and bit 0x400 gone.
  ScannerAbilityEx ex = InquiryToAbilityEx(in);
  // 0xA8 has 0x80 and 0x20, which together yield a single 0x80, and 0x8, which is kept: 0x88.
  EXPECT_EQ(U16(ex, 100), 0x88);
  EXPECT_EQ(U16(ex, 84), 0);
  EXPECT_EQ(U32(ex, 68) & 0x400u, 0u);
  EXPECT_EQ(U32(ex, 72) & 0x8u, 0u);
  ScannerAbility ab = InquiryToAbility(in);
  EXPECT_EQ(ab[21], 0x88);
  EXPECT_EQ(U16(ab, 26), 0);
  // Connected: the INQUIRY values stand.
  in.extended[0] = 1;
  ex = InquiryToAbilityEx(in);
  EXPECT_EQ(U16(ex, 100), 0xA8);
  EXPECT_EQ(U16(ex, 84), 0x0A20);
  EXPECT_EQ(U32(ex, 68) & 0x400u, 0x400u);
  EXPECT_EQ(U32(ex, 72) & 0x8u, 0x8u);
  // Not connected, but only bit 0x40: the values come back.
  in.extended[0] = 0;
  // 0x40 is not among the bits the reduction keeps, so the value falls to 0 and the second step
  // brings back byte 62, the sizes and both capability bits.
  in.inquiry[62] = 0x40;
  ex = InquiryToAbilityEx(in);
  EXPECT_EQ(U16(ex, 100), 0x40);
  EXPECT_EQ(U16(ex, 84), 0x0A20);
  EXPECT_EQ(U32(ex, 68) & 0x400u, 0x400u);
  EXPECT_EQ(U32(ex, 72) & 0x8u, 0x8u);
  ab = InquiryToAbility(in);
  EXPECT_EQ(ab[21], 0x40);
  EXPECT_EQ(U16(ab, 26), 0x0A20);
}

// The first values enable both halves of each byte; the second value of byte 154 has a high number
// that is enabled but adds nothing.
TEST(InquiryToAbility, CountsOfBytes153And154) {
  AbilityInputs in;
  in.inquiry[153] = 0xAB;  // 0x80: (2 x 8 + 8) = 24; 0x08: 3 + 1 = 4
  in.inquiry[154] = 0x99;  // 0x80 with 1: 0x20; 0x08 with 1: + 2
  const ScannerAbilityEx ex = InquiryToAbilityEx(in);
  EXPECT_EQ(ex[137], 28);
  EXPECT_EQ(ex[138], 0x22);
  in.inquiry[154] = 0xA8;  // high 2: nothing; low 0: + 1
  EXPECT_EQ(InquiryToAbilityEx(in)[138], 1);
}

}  // namespace
}  // namespace oem
