// Capability containers read and built at fixed byte offsets with memcpy;
// every offset is checked against the block before it is read.
#include "buttonhw/session/twain_containers.h"

#include <algorithm>
#include <cstring>

using namespace twain;

namespace {

// Counts at or above this are what a source sends when it lost track (the
// list could never be held): out of memory rather than a bad value.
constexpr std::uint32_t kHopelessCount = 0xFFFFFFFF;

// Views a container block as bytes, so the decoders below can test a range with has() and then
// read it without caring about alignment. Each decoder takes the item type from byte 0, picks the
// layout by container type, checks any item count against the block, and only then reads items.
// Numeric items become values through ItemToValue; the encoders at the end go the other way,
// writing into a zeroed block with put(). The block is not owned here, so the memory behind it
// must outlive the reader.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> block) : block_(block) {}

  bool has(std::uint64_t offset, std::uint64_t length) const {
    // Subtracting after the first test avoids a sum that could wrap. In a 10-byte block, offset 8
    // with length 4 fails because only 2 bytes remain.
    return offset <= block_.size() && length <= block_.size() - offset;
  }
  // Little-endian integer of `width` bytes at `offset`; the caller checked has().
  std::uint32_t uint(std::size_t offset, std::size_t width) const {
    std::uint32_t value = 0;
    // `width` must not exceed 4, or the shift would reach past 32 bits. Bytes 34 12 (hex) read as
    // 0x1234.
    for (std::size_t i = 0; i < width; ++i) value |= std::to_integer<std::uint32_t>(block_[offset + i]) << (8 * i);
    return value;
  }
  std::uint16_t u16(std::size_t offset) const { return static_cast<std::uint16_t>(uint(offset, 2)); }
  std::uint32_t u32(std::size_t offset) const { return uint(offset, 4); }
  // A zero-terminated string within [offset, offset + room), cut at `maximum`.
  std::string text(std::size_t offset, std::size_t room, std::size_t maximum) const {
    const char* start = reinterpret_cast<const char*>(block_.data() + offset);
    // strnlen stops at `room`, so a string that fills its slot without a terminator is still read
    // within bounds.
    std::size_t length = std::min(::strnlen(start, room), maximum);
    return std::string(start, length);
  }
  std::size_t size() const { return block_.size(); }

 private:
  std::span<const std::byte> block_;
};

// Writes the low `width` bytes of `value`, lowest first, and drops the rest. Nothing is checked
// here: the caller must have sized the block to hold them.
void put(std::vector<std::byte>& block, std::size_t offset, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) block[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

// The item type at byte 0, which every container starts with.
std::optional<std::uint16_t> item_type_of(const Reader& reader) {
  if (!reader.has(0, 2)) return std::nullopt;
  return reader.u16(0);
}

// NumItems of an array or enumeration whose items of `stride` bytes start at
// `first`, checked against the block: 0 or a count that does not fit is nullopt.
TwResult<std::uint32_t> checked_count(const Reader& reader, std::size_t count_offset, std::size_t first,
                                      std::size_t stride, TwStatus hopeless_status) {
  if (!reader.has(count_offset, 4)) return TwResult<std::uint32_t>::failed(kTwBadValue);
  std::uint32_t count = reader.u32(count_offset);
  // Tested before the fit, which such a count would fail as well, so that the caller's own status
  // is reported.
  if (count == kHopelessCount) return TwResult<std::uint32_t>::failed(hopeless_status);
  // The product is taken in 64 bits: 0x40000001 items of 4 bytes would wrap to 4 in 32 bits and
  // seem to fit.
  if (count == 0 || !reader.has(first, std::uint64_t{count} * stride)) return TwResult<std::uint32_t>::failed(kTwBadValue);
  return {kTwOk, count};
}

}  // namespace

// The width of an item packed in an array or enumeration. One-value and range fields are read as 4
// bytes whatever the type. String types give nullopt, which keeps them out of the numeric
// decoders.
std::optional<std::size_t> ItemWidth(std::uint16_t item_type) {
  switch (item_type) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    default: return std::nullopt;
  }
}

// The distance between strings in a list, which for TWTY_STR255 is one more than the longest text
// it may hold.
std::optional<std::size_t> StringStride(std::uint16_t item_type) {
  switch (item_type) {
    case TWTY_STR32: return 32;
    case TWTY_STR64: return 64;
    case TWTY_STR128: return 128;
    case TWTY_STR255: return 256;
    default: return std::nullopt;
  }
}

// For the types other than TWTY_STR255 the maximum equals the stride, so a text may fill its slot
// and leave no room for a terminator.
std::optional<std::size_t> StringMaximum(std::uint16_t item_type) {
  if (item_type == TWTY_STR255) return 255;
  return StringStride(item_type);
}

// The casts keep only the type's own low bits, so leftovers in the upper part of a 4-byte field do
// no harm. A raw 0xFFFF is -1 as TWTY_INT16 and 65535 as TWTY_UINT16.
TwResult<CFix32Value> ItemToValue(std::uint16_t item_type, std::uint32_t raw) {
  switch (item_type) {
    case TWTY_INT8: return {kTwOk, CFix32Value::Integer(static_cast<std::int8_t>(raw))};
    case TWTY_INT16: return {kTwOk, CFix32Value::Integer(static_cast<std::int16_t>(raw))};
    case TWTY_INT32: return {kTwOk, CFix32Value::Integer(static_cast<std::int32_t>(raw))};
    case TWTY_UINT8: return {kTwOk, CFix32Value::Integer(static_cast<std::uint8_t>(raw))};
    case TWTY_UINT16: return {kTwOk, CFix32Value::Integer(static_cast<std::uint16_t>(raw))};
    case TWTY_UINT32: return {kTwOk, CFix32Value::Integer(raw)};
    case TWTY_BOOL: return {kTwOk, CFix32Value::Integer(raw != 0 ? 1 : 0)};
    // In memory Whole comes first, so it is the low half of the raw item.
    case TWTY_FIX32:
      // A raw 0x80000001 splits into Whole 1 and Frac 0x8000, which is 1.5.
      return {kTwOk, FromTwFix32(static_cast<std::int16_t>(raw & 0xFFFF), static_cast<std::uint16_t>(raw >> 16))};
    default: return TwResult<CFix32Value>::failed(kTwBadValue);
  }
}

// Finds the one current item: the field itself for a one-value or range, the first item of an
// array, the indexed item of an enumeration. A hopeless count is a plain bad value here, where the
// list decoders report low memory.
TwResult<CapabilityValue> DecodeCurrentValue(std::uint16_t con_type, std::span<const std::byte> block) {
  using Result = TwResult<CapabilityValue>;
  Reader reader(block);
  std::optional<std::uint16_t> type = item_type_of(reader);
  if (!type) return Result::failed(kTwBadValue);
  std::optional<std::size_t> width = ItemWidth(*type);
  std::uint32_t raw = 0;
  switch (con_type) {
    case TWON_ONEVALUE:
      if (!reader.has(kOneValueItem, 4)) return Result::failed(kTwBadValue);
      raw = reader.u32(kOneValueItem);
      break;
    case TWON_RANGE:
      if (!reader.has(kRangeCurrent, 4)) return Result::failed(kTwBadValue);
      raw = reader.u32(kRangeCurrent);
      break;
    case TWON_ARRAY: {
      if (!width) return Result::failed(kTwBadValue);
      auto count = checked_count(reader, kArrayNumItems, kArrayItems, *width, kTwBadValue);
      if (!count.ok()) return Result::failed(count.status);
      // An array has no current index, so its first item stands for it; checked_count has made
      // sure there is one.
      raw = reader.uint(kArrayItems, *width);
      break;
    }
    case TWON_ENUMERATION: {
      if (!width) return Result::failed(kTwBadValue);
      auto count = checked_count(reader, kEnumNumItems, kEnumItems, *width, kTwBadValue);
      if (!count.ok()) return Result::failed(count.status);
      if (!reader.has(kEnumCurrentIndex, 4)) return Result::failed(kTwBadValue);
      std::uint32_t index = reader.u32(kEnumCurrentIndex);
      // The index counts from zero, so 3 items allow 0 to 2. Past this test the item lies inside
      // the range checked_count approved.
      if (index >= count.value) return Result::failed(kTwBadValue);
      raw = reader.uint(kEnumItems + std::size_t{index} * *width, *width);
      break;
    }
    default: return Result::failed(kTwBadValue);
  }
  // One-value and range answers have not had their type checked until here; a type that is not
  // numeric fails in this call.
  auto value = ItemToValue(*type, raw);
  if (!value.ok()) return Result::failed(value.status);
  return {kTwOk, {*type, value.value}};
}

namespace {

// Min..Max by Step, anchored at Current, as whole steps; at most
// kMaxRangeValues values are walked.
TwResult<CapabilityValues> expand_range(std::uint16_t type, const Reader& reader) {
  using Result = TwResult<CapabilityValues>;
  // Current is the last field of a range, so this one check covers Min, Max and Step too.
  if (!reader.has(kRangeCurrent, 4)) return Result::failed(kTwBadValue);
  auto read = [&](std::size_t offset) { return ItemToValue(type, reader.u32(offset)); };
  auto min = read(kRangeMin), max = read(kRangeMax), step = read(kRangeStep), current = read(kRangeCurrent);
  for (const auto* part : {&min, &max, &step, &current}) {
    if (!part->ok()) return Result::failed(part->status);
  }
  // Raw values: plain integers, or 16.16 for TWTY_FIX32 alike, so the steps
  // stay whole in either case.
  std::int64_t lo = min.value.value, hi = max.value.value, by = step.value.value, at = current.value.value;
  // A step of zero would divide by zero below, and a Current outside the limits would give a wrong
  // anchor.
  if (!(lo <= at && at <= hi && by > 0)) return Result::failed(kTwBadValue);
  // With Min 1, Max 10, Step 4 and Current 6, first is 6 - (5 / 4) * 4 = 2 and last is 6 + (4 / 4)
  // * 4 = 10, so the list is 2, 6, 10 and Min itself is not in it.
  std::int64_t first = at - ((at - lo) / by) * by;
  std::int64_t last = at + ((hi - at) / by) * by;
  CapabilityValues list{type, {}};
  bool scaled = type == TWTY_FIX32;
  // A longer range is cut at its upper end and still succeeds. The 64-bit counter cannot overflow
  // on limits that came from 32-bit items.
  for (std::int64_t v = first; v <= last && list.values.size() < kMaxRangeValues; v += by) {
    list.values.push_back({v, scaled});
  }
  return {kTwOk, std::move(list)};
}

// Every numeric item of an array or enumeration whose items start at `first`.
TwResult<CapabilityValues> numeric_items(std::uint16_t type, const Reader& reader, std::size_t count_offset,
                                         std::size_t first) {
  using Result = TwResult<CapabilityValues>;
  std::optional<std::size_t> width = ItemWidth(type);
  if (!width) return Result::failed(kTwBadValue);
  auto count = checked_count(reader, count_offset, first, *width, kTwLowMemory);
  if (!count.ok()) return Result::failed(count.status);
  CapabilityValues list{type, {}};
  // Reserving is bounded because the count has already been shown to fit in the block.
  list.values.reserve(count.value);
  for (std::uint32_t i = 0; i < count.value; ++i) {
    auto value = ItemToValue(type, reader.uint(first + std::size_t{i} * *width, *width));
    if (!value.ok()) return Result::failed(value.status);
    list.values.push_back(value.value);
  }
  return {kTwOk, std::move(list)};
}

}  // namespace

TwResult<CapabilityValues> DecodeValueList(std::uint16_t con_type, std::span<const std::byte> block) {
  using Result = TwResult<CapabilityValues>;
  Reader reader(block);
  std::optional<std::uint16_t> type = item_type_of(reader);
  if (!type) return Result::failed(kTwBadValue);
  switch (con_type) {
    case TWON_ARRAY: return numeric_items(*type, reader, kArrayNumItems, kArrayItems);
    case TWON_ENUMERATION: return numeric_items(*type, reader, kEnumNumItems, kEnumItems);
    case TWON_ONEVALUE: {
      // A single value is decoded as the current one and returned as a list of one.
      auto one = DecodeCurrentValue(con_type, block);
      if (!one.ok()) return Result::failed(one.status);
      return {kTwOk, {*type, {one.value.value}}};
    }
    case TWON_RANGE: return expand_range(*type, reader);
    default: return Result::failed(kTwBadValue);
  }
}

// Accepts TWTY_BOOL in an enumeration or one-value only. `one_value` tells GetBooleanValues that
// the source named a single state, which sets off its probe of the other.
TwResult<BooleanAnswer> DecodeBooleanValues(std::uint16_t con_type, std::span<const std::byte> block) {
  using Result = TwResult<BooleanAnswer>;
  Reader reader(block);
  std::optional<std::uint16_t> type = item_type_of(reader);
  if (!type || *type != TWTY_BOOL) return Result::failed(kTwBadValue);
  BooleanAnswer answer;
  if (con_type == TWON_ENUMERATION) {
    auto count = checked_count(reader, kEnumNumItems, kEnumItems, 2, kTwLowMemory);
    if (!count.ok()) return Result::failed(count.status);
    for (std::uint32_t i = 0; i < count.value; ++i) answer.values.push_back(reader.u16(kEnumItems + std::size_t{i} * 2) != 0);
    return {kTwOk, std::move(answer)};
  }
  if (con_type == TWON_ONEVALUE) {
    if (!reader.has(kOneValueItem, 4)) return Result::failed(kTwBadValue);
    // The whole 4-byte field counts, so a set bit in its upper half also reads as true.
    answer.values.push_back(reader.u32(kOneValueItem) != 0);
    answer.one_value = true;
    return {kTwOk, std::move(answer)};
  }
  return Result::failed(kTwBadValue);
}

TwResult<StringValues> DecodeStringValues(std::uint16_t con_type, std::span<const std::byte> block) {
  using Result = TwResult<StringValues>;
  Reader reader(block);
  std::optional<std::uint16_t> type = item_type_of(reader);
  if (!type) return Result::failed(kTwBadValue);
  std::optional<std::size_t> stride = StringStride(*type);
  std::optional<std::size_t> maximum = StringMaximum(*type);
  if (con_type == TWON_ONEVALUE) {
    // A length of 0 only asks that the item's offset is not past the end, which keeps the
    // subtraction below from wrapping. The text may be shorter than its full slot.
    if (!stride || !reader.has(kOneValueItem, 0)) return Result::failed(kTwBadValue);
    std::string text = reader.text(kOneValueItem, reader.size() - kOneValueItem, *maximum);
    return {kTwOk, {*type, {std::move(text)}, 0}};
  }
  if (con_type != TWON_ARRAY && con_type != TWON_ENUMERATION) return Result::failed(kTwBadValue);
  bool is_enum = con_type == TWON_ENUMERATION;
  std::size_t first = is_enum ? kEnumItems : kArrayItems;
  // NumItems follows the item type in arrays and enumerations alike, so the array's offset serves
  // both.
  if (!reader.has(kArrayNumItems, 4)) return Result::failed(kTwBadValue);
  std::uint32_t claimed = reader.u32(kArrayNumItems);
  // Tested ahead of the stride, so a lost count reports low memory even when the item type is not
  // a string.
  if (claimed == kHopelessCount) return Result::failed(kTwLowMemory);
  if (!stride) return Result::failed(kTwBadValue);
  auto count = checked_count(reader, kArrayNumItems, first, *stride, kTwLowMemory);
  if (!count.ok()) return Result::failed(count.status);
  // An index of -1 marks an array, which names no current string; the enumeration branch replaces
  // it.
  StringValues list{*type, {}, -1};
  if (is_enum) {
    // Needs no check of its own: the index lies before the items, and checked_count found at least
    // one item inside the block.
    std::uint32_t index = reader.u32(kEnumCurrentIndex);
    if (index >= count.value) return Result::failed(kTwBadValue);
    list.current_index = static_cast<std::int32_t>(index);
  }
  for (std::uint32_t i = 0; i < count.value; ++i) {
    list.strings.push_back(reader.text(first + std::size_t{i} * *stride, *stride, *maximum));
  }
  return {kTwOk, std::move(list)};
}

TwResult<StringValue> DecodeStringValue(std::uint16_t con_type, std::span<const std::byte> block) {
  using Result = TwResult<StringValue>;
  if (con_type != TWON_ONEVALUE) return Result::failed(kTwBadValue);
  Reader reader(block);
  std::optional<std::uint16_t> type = item_type_of(reader);
  if (!type || !StringMaximum(*type)) return Result::failed(kTwBadValue);
  return {kTwOk, {*type, reader.text(kOneValueItem, reader.size() - kOneValueItem, *StringMaximum(*type))}};
}

namespace {

// The item's bits and width as SetCapability sends it.
TwResult<std::uint32_t> encode_item(std::uint16_t item_type, CFix32Value x) {
  using Result = TwResult<std::uint32_t>;
  // Adding half of 0x10000 rounds to nearest, halves upward: 2.5 is 0x28000 and gives 3. Only the
  // low 16 bits of the result suit a negative value, -1.0 giving 0xFFFF, so this serves the 8-bit
  // and 16-bit types alone.
  auto rounded32 = [&] { return (static_cast<std::uint32_t>(x.value) + 0x8000u) >> 16; };
  switch (item_type) {
    case TWTY_INT8:
    // An integer beyond the type's width loses its upper bits instead of failing: 300 goes out as
    // 44.
    case TWTY_UINT8: return {kTwOk, (x.scaled ? rounded32() : static_cast<std::uint32_t>(x.value)) & 0xFF};
    case TWTY_INT16:
    case TWTY_UINT16: return {kTwOk, (x.scaled ? rounded32() : static_cast<std::uint32_t>(x.value)) & 0xFFFF};
    case TWTY_INT32:
    case TWTY_UINT32:
      // All 32 bits matter here, so the shift is done on a signed wide value that keeps the sign:
      // -1.0 becomes 0xFFFFFFFF.
      return {kTwOk, static_cast<std::uint32_t>(x.scaled ? (static_cast<__int128>(x.value) + 0x8000) >> 16 : x.value)};
    case TWTY_BOOL: return {kTwOk, x.value != 0 ? 1u : 0u};
    case TWTY_FIX32: {
      TW_FIX32 fix = ToTwFix32(x);
      // Whole passes through 16 unsigned bits first; otherwise a negative one would extend its
      // sign over the Frac half. This is the layout ItemToValue takes apart.
      return {kTwOk, static_cast<std::uint32_t>(static_cast<std::uint16_t>(fix.Whole)) |
                         static_cast<std::uint32_t>(fix.Frac) << 16};
    }
    default: return Result::failed(kTwBadValue);
  }
}

}  // namespace

TwResult<std::vector<std::byte>> EncodeValueContainer(std::uint16_t con_type, std::uint16_t item_type, bool empty,
                                                      CFix32Value value) {
  using Result = TwResult<std::vector<std::byte>>;
  auto item = encode_item(item_type, value);
  if (!item.ok()) return Result::failed(item.status);
  // encode_item succeeds for exactly the types ItemWidth knows, so the width is there once it has
  // passed.
  std::size_t width = *ItemWidth(item_type);
  // The block starts zeroed and has the same size for each container type. Fields not written
  // below stay 0, so an enumeration's current index points at its single item.
  std::vector<std::byte> block(kSetContainerSize);
  put(block, 0, item_type, 2);
  switch (con_type) {
    // The field is filled to 4 bytes even for narrow types, and `empty` has no effect on a
    // one-value.
    case TWON_ONEVALUE: put(block, kOneValueItem, item.value, 4); break;
    case TWON_ARRAY:
      // An empty array is sent with no items, while an empty enumeration still carries one item,
      // set to zero.
      put(block, kArrayNumItems, empty ? 0 : 1, 4);
      if (!empty) put(block, kArrayItems, item.value, width);
      break;
    case TWON_ENUMERATION:
      put(block, kEnumNumItems, 1, 4);
      put(block, kEnumItems, empty ? 0 : item.value, width);
      break;
    default: return Result::failed(kTwBadValue);
  }
  return {kTwOk, std::move(block)};
}

TwResult<std::vector<std::byte>> EncodeStringContainer(std::uint16_t item_type, std::string_view text) {
  using Result = TwResult<std::vector<std::byte>>;
  std::optional<std::size_t> maximum = StringMaximum(item_type);
  if (!maximum) return Result::failed(kTwBadValue);
  // Text that is too long is refused with the sequence error, not shortened.
  if (text.size() > *maximum) return Result::failed(kTwSeqError);
  // Two bytes of item type, the longest text and a terminator: TWTY_STR32 takes 35. The zeroed
  // block supplies the terminator, even after a text of full length.
  std::vector<std::byte> block(*maximum + 3);
  put(block, 0, item_type, 2);
  std::memcpy(block.data() + kOneValueItem, text.data(), text.size());
  return {kTwOk, std::move(block)};
}
