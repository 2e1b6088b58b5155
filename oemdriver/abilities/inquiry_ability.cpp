// INQUIRY data to ability records, field by field in table order.
#include "oemdriver/abilities/inquiry_ability.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace oem {

namespace {

// Feature bits the conversion asks of the model.
constexpr std::uint32_t kF1 = 1, kF2 = 2, kF3 = 3, kF4 = 4, kF7 = 7, kF12 = 12, kF14 = 14, kF29 = 29, kF31 = 31,
                        kF36 = 36, kF39 = 39, kF40 = 40, kF46 = 46, kF49 = 49, kF57 = 57, kF58 = 58, kF63 = 63;

// Little-endian writes into the records.
template <std::size_t N>
void Put16(std::array<std::uint8_t, N>& r, std::size_t at, std::uint32_t v) {
  // The low byte goes first, so a value that BE read high byte first is turned round on its way
  // into a record: INQUIRY bytes 0x0A 0x20 are stored as 0x20 0x0A. Bits above the low sixteen are
  // dropped.
  r[at] = static_cast<std::uint8_t>(v);
  r[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
template <std::size_t N>
void Put32(std::array<std::uint8_t, N>& r, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Read-only view of the inputs that the conversion rules share. It holds a reference, so the
// AbilityInputs must outlive it; both builders keep it as a local over their own parameter.
class Inquiry {
 public:
  explicit Inquiry(const AbilityInputs& in) : in_(in) {}
  // The index is not range-checked. It must stay below 165, and below 164 for BE, which also reads
  // the byte after it.
  std::uint8_t operator[](std::size_t n) const { return in_.inquiry[n]; }
  bool Bit(std::size_t n, std::uint8_t mask) const { return (in_.inquiry[n] & mask) != 0; }
  std::uint16_t BE(std::size_t n) const { return static_cast<std::uint16_t>(in_.inquiry[n] << 8 | in_.inquiry[n + 1]); }
  bool F(std::uint32_t bit) const { return in_.feature(bit); }
  // Any of features 7, 1-4 or INQUIRY byte 128 bit 0x40.
  bool ColourFeatures() const { return F(kF7) || F(kF1) || F(kF2) || F(kF3) || F(kF4) || Bit(128, 0x40); }
  bool FormalNameApplies() const { return !F(kF40) && !in_.formal_name.empty(); }
  // Bit 0x20 of byte 39 says whether each field has its own 16-bit value. Without it every field
  // gets byte 38 in hundreds, so 6 gives 600; the largest result, 25500, still fits 16 bits.
  std::uint16_t Resolution(std::size_t be_at) const {
    return Bit(39, 0x20) ? BE(be_at) : static_cast<std::uint16_t>(in_.inquiry[38] * 100);
  }
  // Byte 20 of the short record and ScannerCapability3.
  std::uint8_t Kinds() const {
    // Bit 0x80 is set for every scanner. Byte 36 is compared as a three-bit field, not bit by bit:
    // 0x50 with a colour feature gives 0x80 + 0x20 + 0x10 = 0xB0, while 0x30 adds nothing.
    std::uint8_t v = 0x80;
    const std::uint8_t k = in_.inquiry[36] & 0x70;
    if (k == 0x10) v |= 0x40;
    if (k == 0x20 || k == 0x50) v |= 0x20;
    if (ColourFeatures()) v |= 0x10;
    return v;
  }
  bool AdfConnected() const { return (in_.extended[0] & 1) != 0; }

 private:
  const AbilityInputs& in_;
};

template <std::size_t N>
void CopyText(std::array<std::uint8_t, N>& r, std::size_t at, const std::string& text, std::size_t width) {
  // Writes no terminator and leaves the rest of the field as it was, so the field must be zero
  // beforehand. A text of the full width or longer fills it without a NUL.
  std::memcpy(r.data() + at, text.data(), std::min(text.size(), width));
}

// Trailing spaces of a text field become NULs.
template <std::size_t N>
void TrimSpaces(std::array<std::uint8_t, N>& r, std::size_t at, std::size_t width) {
  // Walks back from the end and stops at the first other byte, so inner spaces stay. NULs are
  // stepped over because the copied text can be shorter than the field, as with 16 bytes in a
  // width of 20.
  for (std::size_t i = width; i > 0 && (r[at + i - 1] == ' ' || r[at + i - 1] == 0); --i) r[at + i - 1] = 0;
}

// Rows with a negated test set their bits when the INQUIRY bit is clear. An all-zero INQUIRY
// therefore gives 0x3218000 + 0x5 + 0x100000 + 0x4C0000 = 0x37D8005.
std::uint32_t Capability(const Inquiry& I) {
  std::uint32_t v = 0x3000000 | 0x8000 | 0x210000;
  if (!I.Bit(39, 0x80)) v |= 0x5;
  if (!I.Bit(39, 0x40)) v |= 0x100000;
  if (I.Bit(50, 0x80)) v |= 0x10000000;
  if (I.Bit(50, 0x40)) v |= 0x800000;
  if (!I.Bit(50, 0x8)) v |= 0x4C0000;
  if (I.Bit(50, 0x1)) v |= 0x4000000;
  if (I.Bit(51, 0x80)) v |= 0x2;
  if (I.Bit(51, 0x40)) v |= 0x200;
  if (I.Bit(51, 0x20)) v |= 0x100;
  if (I.Bit(51, 0x10)) v |= 0x20000000;
  if (I.Bit(51, 0x8)) v |= 0x9;
  if (I.Bit(52, 0x80) || I.Bit(93, 0x20)) v |= 0x10;
  if (I.Bit(52, 0x40)) v |= 0x80;
  if (I.Bit(52, 0x10)) v |= 0x1000;
  if (I.Bit(52, 0x8)) v |= 0x2000;
  if (I.Bit(52, 0x2)) v |= 0x4000;
  // Both bytes must be 0xFF. The feature 46 pass in InquiryToAbilityEx can take this bit away and
  // repeats the same test before giving it back.
  if (I[87] == 0xFF && I[88] == 0xFF) v |= 0x400;
  return v;
}

std::uint32_t Capability2(const Inquiry& I) {
  std::uint32_t v = 0x82418BF7;
  if (!I.Bit(39, 0x80)) v |= 0x1000000;
  if (I.Bit(50, 0x80)) v |= 0x300000;
  if (I.Bit(50, 0x40)) v |= 0x78000000;
  if (I.Bit(50, 0x10)) v |= 0x2000;
  // Any one of 0x40, 0x20 and 0x4 is enough. The starting constant leaves 0x8 clear, so this row
  // alone decides it here.
  if ((I[62] & 0x64) != 0) v |= 0x8;
  return v;
}

std::uint32_t Capability5(const Inquiry& I) {
  std::uint32_t v = 0x80000;
  if (I.Bit(39, 0x10) || I.Bit(50, 0x10)) v |= 0x2;
  if ((I[39] & 0x3) != 0) v |= 0x200;
  if (I.Bit(51, 0x2)) v |= 0x800;
  if (I.Bit(51, 0x1)) v |= 0x8;
  if (I.Bit(93, 0x8) || I.Bit(93, 0x80)) v |= 0x20;
  if (I.Bit(52, 0x1)) v |= 0x80;
  // Both bits are needed, and feature 63 blocks the result. Capability6 tests the same pair
  // without asking for feature 63.
  if ((I[156] & 0xC) == 0xC && !I.F(kF63)) v |= 0x40000000;
  if (I.Bit(93, 0x4)) v |= 0x100;
  if (I.Bit(93, 0x1)) v |= 0x1000;
  if (I.Bit(94, 0x40)) v |= 0x10;
  if (I.Bit(94, 0x20)) v |= 0x2000;
  if (I.Bit(94, 0x10)) v |= 0x4000;
  if (I.Bit(94, 0x8)) v |= 0x8000;
  if (I.Bit(95, 0x20)) v |= 0x20000;
  if (I.F(kF14) || I.Bit(95, 0x4)) v |= 0x40000;
  if (I.F(kF12) || I.Bit(128, 0x80)) v |= 0x1000000;
  if (I.ColourFeatures()) v |= 0x800000;
  if (I.Bit(128, 0x20)) v |= 0x2000000;
  if (I.Bit(128, 0x10)) v |= 0x400000;
  if (I.Bit(128, 0x1)) v |= 0x4000000;
  if (I.Bit(133, 0x80)) v |= 0x8000000;
  if (I.Bit(133, 0x40)) v |= 0x10000000;
  if (I.Bit(133, 0x20)) v |= 0x20000000;
  // Byte 149 counts by itself, but byte 96 counts only on models with feature 49. The next row
  // follows the same pattern.
  if (I.Bit(149, 0x40) || (I.F(kF49) && I.Bit(96, 0x1))) v |= 0x100000;
  if (I.Bit(149, 0x20) || (I.F(kF49) && I.Bit(96, 0x2))) v |= 0x200000;
  if (I.Bit(157, 0x1)) v |= 0x80000000;
  return v;
}

std::uint32_t Capability6(const Inquiry& I) {
  std::uint32_t v = 0x80000 | 0x800;
  if (I.Bit(51, 0x2)) v |= 0x1000;
  if (I.Bit(52, 0x10)) v |= 0x1;
  if (I.Bit(52, 0x2)) v |= 0x80000000;
  if (I.Bit(52, 0x1)) v |= 0x4;
  if (I.Bit(93, 0x80)) v |= 0x8;
  if ((I[156] & 0xC) == 0xC) v |= 0x30;
  if (I.Bit(94, 0x4)) v |= 0x80;
  if (I.Bit(157, 0x8)) v |= 0x10000;
  if (I.Bit(94, 0x2)) v |= 0x100;
  if (I.Bit(95, 0x40)) v |= 0x4000;
  return v;
}

std::uint32_t Capability7(const Inquiry& I) {
  struct Row {
    std::size_t byte;
    std::uint8_t mask;
    std::uint32_t value;
  };
  static constexpr Row kRows[] = {
      {133, 0x4, 0x1},   {133, 0x2, 0x2},   {133, 0x1, 0x8},        {149, 0x80, 0x10},      {149, 0x10, 0x40},
      {149, 0x8, 0x80},  {149, 0x4, 0x200}, {149, 0x2, 0x400},      {149, 0x1, 0x800},      {148, 0x80, 0x4},
      {159, 0x10, 0x100000}, {159, 0x4, 0x200000}, {159, 0x2, 0x400000}, {159, 0x1, 0x800000},
  };
  std::uint32_t v = 0;
  for (const Row& row : kRows) {
    if (I.Bit(row.byte, row.mask)) v |= row.value;
  }
  return v;
}

// Each half of byte 153 has an enable bit and a three-bit number n: the high half adds (n + 1) x
// 8, the low half n + 1. The largest sum, for 0xFF, is 64 + 8 = 72.
std::uint8_t Capability8(const Inquiry& I) {
  unsigned v = 0;
  if (I.Bit(153, 0x80)) v += ((I[153] >> 4) & 7) * 8 + 8;
  if (I.Bit(153, 0x8)) v += (I[153] & 7) + 1;
  return static_cast<std::uint8_t>(v);
}

// Laid out like byte 153, but only the numbers 0 and 1 count and others add nothing. 0x89 gives
// 0x10 for the high half and 2 for the low, together 0x12.
std::uint8_t Capability9(const Inquiry& I) {
  unsigned v = 0;
  if (I.Bit(154, 0x80)) {
    const unsigned high = (I[154] >> 4) & 7;
    if (high == 0) v = 0x10;
    if (high == 1) v = 0x20;
  }
  if (I.Bit(154, 0x8)) {
    const unsigned low = I[154] & 7;
    if (low == 0) v += 1;
    if (low == 1) v += 2;
  }
  return static_cast<std::uint8_t>(v);
}

bool BeginsWithUsb(const std::string& text) { return text.size() >= 3 && strncasecmp(text.c_str(), "usb", 3) == 0; }

}  // namespace

ScannerAbility InquiryToAbility(const AbilityInputs& in) {
  const Inquiry I(in);
  ScannerAbility r{};
  // Seven bytes go into a field of eight, so the eighth stays NUL. Spaces are not trimmed here,
  // unlike in the long record.
  std::copy_n(in.inquiry.begin() + 16, 7, r.begin());
  if (I.FormalNameApplies()) {
    // Clears the whole record, not just the name, so this block must stay ahead of the other
    // writes.
    r.fill(0);
    CopyText(r, 0, in.formal_name, 8);
  }
  // Only three revision bytes are taken; byte 11 stays zero and ends the text, so "1.05" reads
  // "1.0".
  std::copy_n(in.inquiry.begin() + 32, 3, r.begin() + 8);
  Put16(r, 12, I.BE(89));
  Put16(r, 14, I.Resolution(44));
  Put16(r, 16, I.Resolution(46));
  r[18] = I.Bit(60, 0x40) ? 0x89 : 0x88;
  r[19] = 1;
  r[20] = I.Kinds();
  r[21] = I[62];
  Put16(r, 22, I.BE(81));
  Put16(r, 24, I.BE(83));
  Put16(r, 26, I.BE(85));
  Put16(r, 28, I.BE(87));
  r[31] = I[63];
  r[32] = r[33] = I.Bit(50, 0x8) ? 0 : 1;
  Put16(r, 34, I.BE(77));
  Put16(r, 36, I.BE(79));
  // Overwrites fields 21, 26 and 28, so it has to follow their plain values.
  if (I.F(kF46)) {
    if (!I.AdfConnected()) {
      r[21] = static_cast<std::uint8_t>(((I[62] & 0xA0) != 0 ? 0x80 : 0) + (I.Bit(62, 0x8) ? 8 : 0));
      Put16(r, 26, 0);
      Put16(r, 28, 0);
    }
    // Tests the reduced value. Byte 62 = 0x44 reduces to 0 and is restored because 0x40 is set;
    // with the ADF connected, r[21] still equals byte 62 and this cannot apply.
    if (r[21] == 0 && I.Bit(62, 0x40)) {
      r[21] = I[62];
      Put16(r, 26, I.BE(85));
      Put16(r, 28, I.BE(87));
    }
  }
  return r;
}

ScannerAbilityEx InquiryToAbilityEx(const AbilityInputs& in) {
  const Inquiry I(in);
  ScannerAbilityEx r{};
  std::copy_n(in.inquiry.begin() + 8, 7, r.begin());
  TrimSpaces(r, 0, 8);
  std::copy_n(in.inquiry.begin() + 16, 16, r.begin() + 12);
  TrimSpaces(r, 12, 20);
  if (I.FormalNameApplies()) {
    // Clears only this field, since the vendor text before it is already written. The name comes
    // after the trimming, so its own trailing spaces are kept.
    std::fill_n(r.begin() + 12, 20, 0);
    CopyText(r, 12, in.formal_name, 20);
  }
  std::copy_n(in.inquiry.begin() + 32, 4, r.begin() + 32);
  const bool usb1 = BeginsWithUsb(in.interface_text1) && I.F(kF36);
  const bool usb2 = BeginsWithUsb(in.interface_text2) && I.F(kF36);
  CopyText(r, 40, usb1 ? std::string("USB") : in.interface_text1, 8);
  CopyText(r, 52, usb2 ? std::string("USB") : in.interface_text2, 8);
  std::copy_n(in.inquiry.begin() + 65, 8, r.begin() + 60);
  // The capability words stay in locals because the feature 46 pass still edits them; they are
  // stored at the end.
  std::uint32_t cap = Capability(I);
  std::uint32_t cap2 = Capability2(I);
  Put16(r, 80, I.BE(81));
  Put16(r, 82, I.BE(83));
  Put16(r, 84, I.BE(85));
  Put16(r, 86, I.BE(87));
  Put16(r, 88, I.BE(89));
  Put16(r, 90, I.Resolution(40));
  Put16(r, 92, I.Resolution(42));
  Put16(r, 94, I.Resolution(44));
  Put16(r, 96, I.Resolution(46));
  Put16(r, 98, I.Kinds());
  std::uint32_t cap4 = I[62];
  if (I.Bit(155, 0x2)) cap4 |= 0x100;
  if (I.Bit(155, 0x1)) cap4 |= 0x200;
  r[104] = I[60];
  r[105] = I[61];
  r[106] = I[63];
  r[107] = I[64];
  // Feature 29 replaces all six bytes. Feature 31 replaces only 111 and 112, and feature 39 only
  // 112.
  const bool f29 = I.F(kF29);
  r[108] = f29 ? 8 : I[57];
  r[109] = f29 ? 1 : I[55];
  r[110] = f29 ? 1 : I[54];
  r[111] = f29 || I.F(kF31) ? 8 : I[58];
  r[112] = f29 || I.F(kF31) || I.F(kF39) ? 8 : I[59];
  r[113] = f29 ? 2 : I[56];
  Put32(r, 114, Capability5(I));
  Put32(r, 118, Capability6(I));
  Put16(r, 122, I.BE(77));
  Put16(r, 124, I.BE(79));
  Put16(r, 126, I.BE(75));
  r[128] = I[92];
  r[131] = static_cast<std::uint8_t>(I[129] + (I.ColourFeatures() ? 0x80 : 0));
  r[132] = in.ultrasonic_count;
  Put32(r, 133, Capability7(I));
  r[137] = Capability8(I);
  r[138] = Capability9(I);

  // The list bytes.
  const auto list_of_five = [&r](std::uint8_t flag) {
    r[106] = 5;
    r[107] = flag;
    for (std::size_t i = 0; i < 8; ++i) r[60 + i] = i < 5 ? static_cast<std::uint8_t>(i + 1) : 0;
  };
  // The first matching feature wins, so the order is part of the rule. The block must follow the
  // plain copies into 60 to 67, 106 and 107, which it overwrites.
  if (I.F(kF31)) {
    list_of_five(1);
  } else if (I.F(kF57)) {
    r[106] = 0;
    r[107] = 1;
    std::fill_n(r.begin() + 60, 8, 0);
  } else if (I.F(kF58)) {
    list_of_five(0);
  } else if (I.F(kF39)) {
    r[107] = 1;
  } else if (I[91] == 7 || I[91] == 8) {
    r[107] = 0;
  }

  if (I.F(kF46)) {
    if (!I.AdfConnected()) {
      // Replaces the whole value, including the 0x100 and 0x200 taken from byte 155.
      cap4 = ((I[62] & 0xA0) != 0 ? 0x80 : 0) + (I.Bit(62, 0x8) ? 8 : 0);
      cap2 &= ~0x8u;
      cap &= ~0x400u;
      Put16(r, 84, 0);
      Put16(r, 86, 0);
    }
    // After the reduction, zero means 0x80, 0x20 and 0x8 were all clear in byte 62, so in practice
    // 0x40 decides, as in the short record.
    if (cap4 == 0 && (I[62] & 0x60) != 0) {
      cap4 = I[62];
      Put16(r, 84, I.BE(85));
      Put16(r, 86, I.BE(87));
      if (I[87] == 0xFF && I[88] == 0xFF) cap |= 0x400;
      cap2 |= 0x8;
    }
  }
  Put32(r, 68, cap);
  Put32(r, 72, cap2);
  Put16(r, 100, cap4);
  return r;
}

}  // namespace oem
