// Building and testing the feature bitmap.
#include "oemdriver/model/feature_bitmap.h"

namespace oem {

// Stores feature n in byte n / 8 under mask 1 << (n % 8), so 43 is byte 5, mask 0x08, and Has
// looks it up the same way; as 0 ends the list, bit 0 is never set.
FeatureBitmap::FeatureBitmap(std::span<const std::uint8_t> list) : bytes_(std::array<std::uint8_t, kBytes>{}) {
  for (const std::uint8_t bit : list) {
    if (bit == 0) break;
    if (bit < kBits) (*bytes_)[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
  }
}

bool FeatureBitmap::Has(std::uint32_t bit) const {
  if (!bytes_ || bit >= kBits) return false;
  return ((*bytes_)[bit / 8] >> (bit % 8) & 1) != 0;
}

}  // namespace oem
