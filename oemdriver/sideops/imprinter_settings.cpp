// Building the imprinter settings and checking the date-time entries.
#include "oemdriver/sideops/imprinter_settings.h"

#include <algorithm>
#include <cstring>

#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

// Reads four bytes in the host's order. The copy through memcpy allows offsets that are not
// multiples of four, such as 58; `at` must not exceed 60, or the read leaves the record.
std::uint32_t Long(const std::array<std::uint8_t, kImprinterRecordSize>& r, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, r.data() + at, 4);
  return value;
}

// Turns a host value into the byte order the settings hold: 0x0102 becomes 00 00 01 02.
std::array<std::uint8_t, 4> BigEndian(std::uint32_t value) {
  std::array<std::uint8_t, 4> b{};
  WriteBigEndian32(b.data(), value);
  return b;
}

// A text block: the header byte, 0, (attribute, length) per item, then the
// items' 2-byte characters. None when characters are named but not given.
std::optional<std::vector<std::uint8_t>> TextBlock(std::uint8_t header, const std::uint8_t* attributes,
                                                   const std::uint8_t* lengths, std::size_t items,
                                                   const std::uint8_t* text) {
  // The lengths count characters, not bytes. They are summed first so that a missing text is
  // refused before any pointer arithmetic on it.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < items; ++i) characters += lengths[i];
  if (characters != 0 && text == nullptr) return std::nullopt;
  std::vector<std::uint8_t> block{header, 0};
  for (std::size_t i = 0; i < items; ++i) {
    block.push_back(attributes[i]);
    block.push_back(lengths[i]);
  }
  // Two bytes go in per character: lengths 3 and 2 copy 10 bytes. With no characters the block
  // still holds its header and pairs, 22 bytes for ten items.
  if (characters != 0) block.insert(block.end(), text, text + 2 * characters);
  return block;
}

// The group C kinds a field class allows (classes 6 and 7 allow any).
bool KindAllowsClass(std::uint8_t kind, std::uint8_t field_class) {
  // Rows are field classes and columns are kinds: class 2 allows kinds 3 and 6 only.
  static constexpr std::array<std::array<bool, 7>, 6> kAllowed{{
      // kind:  0      1      2      3      4      5      6
      {false, true, false, true, true, false, true},     // class 0
      {false, false, true, true, false, true, true},     // class 1
      {false, false, false, true, false, false, true},   // class 2
      {false, false, false, false, true, false, true},   // class 3
      {false, false, false, false, false, true, true},   // class 4
      {false, false, false, false, false, false, true},  // class 5
  }};
  if (field_class == 6 || field_class == 7) return true;
  // Both indexes are bounded here before the lookup; classes 6 and 7 have no row and have already
  // returned.
  if (field_class > 7 || kind > kMaxGroupCKind) return false;
  return kAllowed[field_class][kind];
}

}  // namespace

// Only the record is copied. The text pointers are kept as given, so the caller's buffers must
// stay valid until BuildImprinterSettings has copied from them.
ImprinterInput ReadImprinterRecord(const std::uint8_t* record, const std::uint8_t* text1,
                                   const std::uint8_t* data_b, const std::uint8_t* text3) {
  ImprinterInput input;
  input.text1 = text1;
  input.data_b = data_b;
  input.text3 = text3;
  if (record == nullptr) return input;
  std::uint32_t size = 0;
  std::memcpy(&size, record, 4);
  // The clamp bounds the copy at both ends: a size word of 0 still copies its own 4 bytes, and one
  // of 100 copies 64. The bytes not copied stay zero and so read as switched off.
  std::memcpy(input.record.data(), record, std::clamp<std::size_t>(size, 4, kImprinterRecordSize));
  return input;
}

std::optional<ImprinterSettings> BuildImprinterSettings(const ImprinterInput& input) {
  const auto& r = input.record;
  ImprinterSettings s;
  const bool group_a = r[4] != 0;
  const bool group_b = r[5] != 0;
  const std::uint8_t kind = r[44];
  if (kind > kMaxGroupCKind) return std::nullopt;
  // This return precedes the copy of r[62], so a record with everything off does not request the
  // date-time check.
  if (!group_a && !group_b && kind == 0) return s;
  s.flags[kImprinterEnabled] = 1;
  s.flags[kImprinterGroupA] = group_a ? 1 : 0;
  s.flags[kImprinterGroupB] = group_b ? 1 : 0;
  s.flags[kImprinterGroupCKind] = kind;
  s.flags[kImprinterDateTimeCheck] = r[62];
  if (group_a) {
    // The middle value is a single byte of the record widened to four: 5 becomes 00 00 00 05.
    s.group_a_values = {BigEndian(Long(r, 28)), BigEndian(r[6]), BigEndian(Long(r, 32))};
  }
  // Group C needs this text block too, even with group A off. Its ten attributes lie at 8 to 17
  // and its ten lengths at 18 to 27, just before group A's first long value.
  if (group_a || kind != 0) {
    auto text1 = TextBlock(r[7], r.data() + 8, r.data() + 18, 10, input.text1);
    if (!text1) return std::nullopt;
    s.text1 = std::move(*text1);
  }
  if (group_b) {
    s.group_b_value = BigEndian(Long(r, 36));
    const std::uint32_t size = Long(r, 40);
    // The size is checked before the copy below relies on it; a size of 0 is accepted with a null
    // pointer and gives empty data.
    if (size > kMaxGroupBData || (size != 0 && input.data_b == nullptr)) return std::nullopt;
    s.group_b_data.assign(input.data_b, input.data_b + size);
  }
  if (kind != 0) {
    s.group_c_value = BigEndian(Long(r, 58));
    if (input.text3 != nullptr) {
      // TextBlock returns none only for a null text, which the condition above excludes, so the
      // result can be dereferenced directly.
      s.text3 = *TextBlock(r[45], r.data() + 46, r.data() + 52, 6, input.text3);
    }
  }
  return s;
}

// The bits of an entry are tested independently, and one misfit rejects the whole list; an empty
// list fits. Entry 0x38 has bit 3 set and class 3, so it needs kind 4 or 6.
bool DateTimeEntriesFit(const ImprinterSettings& s, std::span<const std::uint8_t> entries) {
  const std::uint8_t kind = s.flags[kImprinterGroupCKind];
  for (const std::uint8_t entry : entries) {
    if ((entry & 0x01) != 0 && s.flags[kImprinterGroupB] == 0) return false;
    if ((entry & 0x02) != 0 && s.flags[kImprinterGroupA] == 0) return false;
    // Bit 3 marks a group C field: its class (high nibble) must suit the kind.
    if ((entry & 0x08) != 0 && (kind == 0 || !KindAllowsClass(kind, static_cast<std::uint8_t>(entry >> 4)))) {
      return false;
    }
  }
  return true;
}

}  // namespace oem
