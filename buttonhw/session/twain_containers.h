// TWAIN capability containers: decoding the blocks a source answers and
// building the blocks the package sends. Every read is checked against the
// block's size: a container whose counts, index or items reach past its
// block is refused, and nothing past the block is ever read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buttonhw/session/fix32_value.h"
#include "buttonhw/session/twain_status.h"

// A range answer is expanded into at most this many values.
inline constexpr std::size_t kMaxRangeValues = 4096;

// Bytes of one numeric item (1, 2 or 4) for item types up to TWTY_FIX32.
std::optional<std::size_t> ItemWidth(std::uint16_t item_type);
// Stride of one string item in a list (32, 64, 128, 256) and the longest
// string of the type (32, 64, 128, 255).
std::optional<std::size_t> StringStride(std::uint16_t item_type);
std::optional<std::size_t> StringMaximum(std::uint16_t item_type);

// A raw item, as read from the block, into a value by its item type.
TwResult<CFix32Value> ItemToValue(std::uint16_t item_type, std::uint32_t raw);

struct CapabilityValue {
  std::uint16_t item_type = 0;
  CFix32Value value;
};

struct CapabilityValues {
  std::uint16_t item_type = 0;
  std::vector<CFix32Value> values;
};

struct StringValues {
  std::uint16_t item_type = 0;
  std::vector<std::string> strings;
  std::int32_t current_index = -1;
};

struct StringValue {
  std::uint16_t item_type = 0;
  std::string text;
};

// What a Boolean capability answered: a list, or the one current value of
// a one-value container (which the caller then probes).
struct BooleanAnswer {
  std::vector<bool> values;
  bool one_value = false;
};

// The current value of any container kind (MSG_GETCURRENT).
TwResult<CapabilityValue> DecodeCurrentValue(std::uint16_t con_type, std::span<const std::byte> block);

// Every value of an array, enumeration, one-value or range (MSG_GET).
TwResult<CapabilityValues> DecodeValueList(std::uint16_t con_type, std::span<const std::byte> block);

// The Boolean values of an enumeration or one-value of TWTY_BOOL.
TwResult<BooleanAnswer> DecodeBooleanValues(std::uint16_t con_type, std::span<const std::byte> block);

// Every string of an array or enumeration, or the one of a one-value.
TwResult<StringValues> DecodeStringValues(std::uint16_t con_type, std::span<const std::byte> block);

// The string of a one-value, cut at its type's maximum.
TwResult<StringValue> DecodeStringValue(std::uint16_t con_type, std::span<const std::byte> block);

// The 22-byte block of SetCapability: one value as a one-value, array or
// enumeration (empty: an array of no items, an enumeration with item 0).
inline constexpr std::size_t kSetContainerSize = 22;
TwResult<std::vector<std::byte>> EncodeValueContainer(std::uint16_t con_type, std::uint16_t item_type, bool empty,
                                                      CFix32Value value);

// A one-value of a string type: the type's maximum + 3 bytes. A longer string
// answers kTwSeqError; a type that is no string type kTwBadValue.
TwResult<std::vector<std::byte>> EncodeStringContainer(std::uint16_t item_type, std::string_view text);
