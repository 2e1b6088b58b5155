// A data source's capability as it holds it, and one set as it arrived.
#pragma once

#include <string>
#include <vector>

#include "framework/twain/twain_defs.h"

namespace twain::source {

struct Capability {
  TW_UINT16 con_type = TWON_ONEVALUE;
  TW_UINT16 item_type = TWTY_UINT16;
  // One-value: [0]; array and enumeration: every item; range: min, max,
  // step, default, current. Items are raw (a TW_FIX32 as Whole | Frac << 16).
  std::vector<TW_UINT32> items;
  std::vector<std::string> strings;  // string item types
  TW_UINT32 current_index = 0;
  TW_UINT32 default_index = 0;
  // Values a set may choose; empty: any.
  std::vector<TW_UINT32> accepted;
  // MSG_GETCURRENT of a list answers a one-value of its current item.
  bool current_as_one_value = true;
};

struct SetRecord {
  TW_UINT16 cap = 0;
  TW_UINT16 con_type = 0;
  TW_UINT16 item_type = 0;
  std::vector<TW_UINT32> values;
  std::string text;
  friend bool operator==(const SetRecord&, const SetRecord&) = default;
};

Capability OneValue(TW_UINT16 type, TW_UINT32 value, std::vector<TW_UINT32> accepted = {});
Capability Enumeration(TW_UINT16 type, std::vector<TW_UINT32> items, TW_UINT32 current);

// The container of a capability in the package's layout (items from byte 6
// of an array, 14 of an enumeration; strings at strides of 32 to 256).
std::vector<unsigned char> EncodeFull(const Capability& cap);
// The current value alone, as a one-value.
Capability CurrentOf(const Capability& cap);
// The set in `block` (locked by the caller); one item at most.
SetRecord DecodeSet(TW_UINT16 cap, TW_UINT16 con_type, const unsigned char* block);
// Takes the set's value into `cap`: TWCC_SUCCESS, or the condition refusing it.
TW_UINT16 ApplySet(Capability& cap, const SetRecord& record);

}  // namespace twain::source
