// The model's feature bitmap: 72 bits built from a zero-terminated list of
// bit numbers; a model built without a list answers no to every bit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace oem {

class FeatureBitmap {
 public:
  static constexpr std::size_t kBytes = 9;
  static constexpr std::uint32_t kBits = kBytes * 8;

  FeatureBitmap() = default;
  // Bits up to the first 0 of the list; numbers past the map are ignored.
  explicit FeatureBitmap(std::span<const std::uint8_t> list);

  bool Has(std::uint32_t bit) const;
  bool HasBitmap() const { return bytes_.has_value(); }

 private:
  std::optional<std::array<std::uint8_t, kBytes>> bytes_;
};

}  // namespace oem
