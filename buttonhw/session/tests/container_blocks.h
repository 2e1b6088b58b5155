// Containers built byte by byte for tests, in the layout a source answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/twain/twain_defs.h"

namespace blocks {

using Bytes = std::vector<std::byte>;

// Builds container blocks as flat little-endian bytes with no padding between fields. Put writes
// one number and grows the buffer when needed; the other builders call it at fixed offsets, with
// the item type at 0 and the value, count or minimum at 2. Put takes widths up to 4, the size of
// its value: Put(b, 2, 0x0102, 2) stores 02 at offset 2 and 01 at offset 3.
inline void Put(Bytes& b, std::size_t offset, std::uint32_t value, std::size_t width) {
  if (b.size() < offset + width) b.resize(offset + width);
  for (std::size_t i = 0; i < width; ++i) b[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

inline Bytes OneValue(std::uint16_t type, std::uint32_t item) {
  Bytes b;
  Put(b, 0, type, 2);
  Put(b, 2, item, 4);
  return b;
}

// An array or enumeration; `count` overrides NumItems (to lie about it).
inline Bytes List(std::uint16_t con_type, std::uint16_t type, const std::vector<std::uint32_t>& items,
                  std::size_t width, std::uint32_t current = 0, std::int64_t count = -1) {
  Bytes b;
  Put(b, 0, type, 2);
  // A negative count means the true number of items, so 0 can be given as an override.
  Put(b, 2, count < 0 ? static_cast<std::uint32_t>(items.size()) : static_cast<std::uint32_t>(count), 4);
  std::size_t first = 6;
  // An enumeration has its current and default indexes between the count and the items, so the
  // items start at 14 instead of 6.
  if (con_type == twain::TWON_ENUMERATION) {
    Put(b, 6, current, 4);
    Put(b, 10, 0, 4);
    first = 14;
  }
  for (std::size_t i = 0; i < items.size(); ++i) Put(b, first + i * width, items[i], width);
  return b;
}

inline Bytes Range(std::uint16_t type, std::uint32_t min, std::uint32_t max, std::uint32_t step,
                   std::uint32_t current) {
  Bytes b;
  Put(b, 0, type, 2);
  Put(b, 2, min, 4);
  Put(b, 6, max, 4);
  Put(b, 10, step, 4);
  // The default value, here the same as the minimum; the current value after it ends the block at
  // 22 bytes.
  Put(b, 14, min, 4);
  Put(b, 18, current, 4);
  return b;
}

// Strings at `stride`, in an array or enumeration, or one string at byte 2.
inline Bytes Strings(std::uint16_t con_type, std::uint16_t type, const std::vector<std::string>& strings,
                     std::size_t stride, std::uint32_t current = 0) {
  Bytes b;
  Put(b, 0, type, 2);
  if (con_type == twain::TWON_ONEVALUE) {
    // Needs at least one string and uses only the first. The block is 2 bytes long at this point,
    // so the text starts at byte 2.
    for (std::size_t i = 0; i < strings[0].size(); ++i) b.push_back(static_cast<std::byte>(strings[0][i]));
    b.push_back(std::byte{0});
    return b;
  }
  Put(b, 2, static_cast<std::uint32_t>(strings.size()), 4);
  std::size_t first = 6;
  if (con_type == twain::TWON_ENUMERATION) {
    Put(b, 6, current, 4);
    Put(b, 10, 0, 4);
    first = 14;
  }
  // The added bytes are zero, which terminates shorter strings. A string of stride characters or
  // more is cut at stride and gets no terminator.
  b.resize(first + strings.size() * stride);
  for (std::size_t i = 0; i < strings.size(); ++i) {
    for (std::size_t j = 0; j < strings[i].size() && j < stride; ++j) {
      b[first + i * stride + j] = static_cast<std::byte>(strings[i][j]);
    }
  }
  return b;
}

}  // namespace blocks
