// Capability containers: encoding answers and decoding and judging sets.
#include "framework/twain/source/capability.h"

#include <algorithm>
#include <cstring>

namespace twain::source {

namespace {

// Turns capabilities into the byte blocks of TWAIN containers and reads sets back out of them.
// EncodeFull writes a whole capability, and CurrentOf first reduces one to its current value where
// that is wanted. In the other direction DecodeSet reads a block into a SetRecord, which ApplySet
// judges against the capability and stores. Numbers go through Put and Get byte by byte, lowest
// byte first, so neither alignment nor the machine's byte order matters. Encoder and decoder share
// the numeric widths given here, where a type not listed takes four bytes.
std::size_t Width(TW_UINT16 type) {
  switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    default: return 4;
  }
}

// Meant for string types only; whatever is not listed, TWTY_STR255 included, gets 256 bytes.
std::size_t Stride(TW_UINT16 type) {
  switch (type) {
    case TWTY_STR32: return 32;
    case TWTY_STR64: return 64;
    case TWTY_STR128: return 128;
    default: return 256;
  }
}

// Relies on TWAIN numbering its string types consecutively from TWTY_STR32 to TWTY_STR255.
bool IsString(TW_UINT16 type) { return type >= TWTY_STR32 && type <= TWTY_STR255; }

// Grows the block as needed and leaves skipped bytes zero. The value 0x0102 at width 2 is stored
// as 02 01.
void Put(std::vector<unsigned char>& block, std::size_t offset, TW_UINT32 value, std::size_t width) {
  if (block.size() < offset + width) block.resize(offset + width);
  for (std::size_t i = 0; i < width; ++i) block[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Has no length to check against: the block must reach at least offset + width bytes.
TW_UINT32 Get(const unsigned char* block, std::size_t offset, std::size_t width) {
  TW_UINT32 value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<TW_UINT32>(block[offset + i]) << (8 * i);
  return value;
}

void PutText(std::vector<unsigned char>& block, std::size_t offset, const std::string& text, std::size_t room) {
  if (block.size() < offset + room) block.resize(offset + room);
  // Copies at most room - 1 bytes, so the zero fill of resize ends the text: 40 characters in a
  // room of 32 become 31 and a terminator. The field must not have been written before.
  std::memcpy(block.data() + offset, text.data(), std::min(text.size(), room - 1));
}

}  // namespace

Capability OneValue(TW_UINT16 type, TW_UINT32 value, std::vector<TW_UINT32> accepted) {
  Capability cap;
  cap.item_type = type;
  cap.items = {value};
  cap.accepted = std::move(accepted);
  return cap;
}

Capability Enumeration(TW_UINT16 type, std::vector<TW_UINT32> items, TW_UINT32 current) {
  Capability cap;
  cap.con_type = TWON_ENUMERATION;
  cap.item_type = type;
  // Copied before items is moved from on the next line; every listed item is thus accepted at
  // first.
  cap.accepted = items;
  cap.items = std::move(items);
  cap.current_index = current;
  return cap;
}

std::vector<unsigned char> EncodeFull(const Capability& cap) {
  std::vector<unsigned char> block;
  Put(block, 0, cap.item_type, 2);
  bool strings = IsString(cap.item_type);
  std::size_t stride = strings ? Stride(cap.item_type) : Width(cap.item_type);
  std::size_t count = strings ? cap.strings.size() : cap.items.size();
  // Items are packed without gaps: three TWTY_UINT16 items of an array lie at bytes 6, 8 and 10,
  // and the block ends at 12.
  auto put_items = [&](std::size_t first) {
    for (std::size_t i = 0; i < count; ++i) {
      if (strings) {
        PutText(block, first + i * stride, cap.strings[i], stride);
      } else {
        Put(block, first + i * stride, cap.items[i], stride);
      }
    }
  };
  switch (cap.con_type) {
    case TWON_ONEVALUE:
      if (strings) {
        // A one-value reserves 256 bytes for text whatever the string type, matching what
        // DecodeSet may read.
        PutText(block, kOneValueItem, cap.strings.empty() ? std::string() : cap.strings[0], 256);
      } else {
        // The item takes four bytes even for narrower types; DecodeSet reads the same four.
        Put(block, kOneValueItem, cap.items.empty() ? 0 : cap.items[0], 4);
      }
      break;
    case TWON_ARRAY:
      Put(block, kArrayNumItems, static_cast<TW_UINT32>(count), 4);
      put_items(kArrayItems);
      break;
    case TWON_ENUMERATION:
      Put(block, kEnumNumItems, static_cast<TW_UINT32>(count), 4);
      Put(block, kEnumCurrentIndex, cap.current_index, 4);
      Put(block, kEnumDefaultIndex, cap.default_index, 4);
      put_items(kEnumItems);
      break;
    case TWON_RANGE:
      // A range has five fixed fields and no count; values that are absent are written as 0.
      for (std::size_t i = 0; i < 5; ++i) Put(block, kRangeMin + 4 * i, i < cap.items.size() ? cap.items[i] : 0, 4);
      break;
  }
  return block;
}

Capability CurrentOf(const Capability& cap) {
  Capability one = cap;
  one.con_type = TWON_ONEVALUE;
  if (IsString(cap.item_type)) {
    // Only an enumeration has a current index; other containers answer their first string. An
    // index out of range gives empty text, or 0 for numbers below.
    std::size_t index = cap.con_type == TWON_ENUMERATION ? cap.current_index : 0;
    one.strings = {index < cap.strings.size() ? cap.strings[index] : std::string()};
  } else if (cap.con_type == TWON_ENUMERATION) {
    one.items = {cap.current_index < cap.items.size() ? cap.items[cap.current_index] : 0};
  } else if (cap.con_type == TWON_RANGE) {
    one.items = {cap.items.size() > 4 ? cap.items[4] : 0};
  }
  return one;
}

SetRecord DecodeSet(TW_UINT16 cap, TW_UINT16 con_type, const unsigned char* block) {
  SetRecord record{cap, con_type, static_cast<TW_UINT16>(Get(block, 0, 2)), {}, {}};
  std::size_t width = Width(record.item_type);
  auto take_items = [&](std::size_t count_offset, std::size_t first) {
    // The package sends one item at most.
    TW_UINT32 count = std::min<TW_UINT32>(Get(block, count_offset, 4), 1);
    for (TW_UINT32 i = 0; i < count; ++i) record.values.push_back(Get(block, first + i * width, width));
  };
  switch (con_type) {
    case TWON_ONEVALUE:
      if (IsString(record.item_type)) {
        // The text need not be terminated: reading stops at a zero byte or after 256 bytes.
        record.text.assign(reinterpret_cast<const char*>(block + kOneValueItem),
                           ::strnlen(reinterpret_cast<const char*>(block + kOneValueItem), 256));
      } else {
        record.values.push_back(Get(block, kOneValueItem, 4));
      }
      break;
    case TWON_ARRAY: take_items(kArrayNumItems, kArrayItems); break;
    case TWON_ENUMERATION: take_items(kEnumNumItems, kEnumItems); break;
    default: break;
  }
  return record;
}

TW_UINT16 ApplySet(Capability& cap, const SetRecord& record) {
  // The record's item type picks the branch, not the capability's.
  if (IsString(record.item_type)) {
    auto at = std::find(cap.strings.begin(), cap.strings.end(), record.text);
    if (cap.con_type == TWON_ENUMERATION) {
      if (at == cap.strings.end()) return TWCC_BADVALUE;
      cap.current_index = static_cast<TW_UINT32>(at - cap.strings.begin());
    } else {
      cap.strings = {record.text};
    }
    return TWCC_SUCCESS;
  }
  // A set without values empties an array; other containers stay as they are, and the set still
  // succeeds.
  if (record.values.empty()) {
    if (cap.con_type == TWON_ARRAY) cap.items.clear();
    return TWCC_SUCCESS;
  }
  TW_UINT32 value = record.values.front();
  // Tested before anything is stored, so a refused value leaves the capability unchanged.
  if (!cap.accepted.empty() && std::find(cap.accepted.begin(), cap.accepted.end(), value) == cap.accepted.end()) {
    return TWCC_BADVALUE;
  }
  switch (cap.con_type) {
    case TWON_ENUMERATION: {
      // The accepted list can differ from the items, so the value must be found here as well. With
      // items 1, 2, 4 a set of 4 makes the current index 2.
      auto at = std::find(cap.items.begin(), cap.items.end(), value);
      if (at == cap.items.end()) return TWCC_BADVALUE;
      cap.current_index = static_cast<TW_UINT32>(at - cap.items.begin());
      break;
    }
    case TWON_RANGE:
      // Only the current value, the fifth entry, changes; minimum, maximum, step and default stay.
      if (cap.items.size() > 4) cap.items[4] = value;
      break;
    default: cap.items = record.values; break;
  }
  return TWCC_SUCCESS;
}

}  // namespace twain::source
