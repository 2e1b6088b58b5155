// The values of one block descriptor, in the order of its properties.
#pragma once

#include <array>
#include <cstdint>

namespace memmgr {

// Holds a block's properties as one flat array of 32-bit integers, indexed by the Field
// enumerator.
enum class Field : std::uint32_t {
  kCompression,
  kPixelFormat,
  kInterleave,
  kAlignment,
  kLineOrder,
  kPixelOrder,
  kPixelGender,
  kBitOrder,
  kBytesPerLine,
  kPage,
  kImage,
  kSide,
  kLineOffset,
  kNumberOfLines,
  kLeft,
  kTop,
  kWidth,
  kLength,
  kXResolution,
  kYResolution,
  kErrorCode,
  kBoundaryLevel,
  kBitsPerPixel,
  kLinesPerSide,
  kSideOrder,
  kCount
};

// kCount must stay last: it equals the number of enumerators before it, so a field added ahead of
// it widens the array.
inline constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::kCount);

struct DescriptorValues {
  std::array<std::int32_t, kFieldCount> values{};

  // There is no range check, so kCount itself is not a valid argument.
  std::int32_t get(Field field) const { return values[static_cast<std::size_t>(field)]; }
  void set(Field field, std::int32_t value) { values[static_cast<std::size_t>(field)] = value; }
};

}  // namespace memmgr
