// The stored INQUIRY record of the current device as the model reads it:
// single bytes, bits and big-endian words at fixed offsets.
#pragma once

#include <array>
#include <cstdint>

namespace oem {

inline constexpr std::size_t kInquiryDataSize = 165;

class InquiryData {
 public:
  using Bytes = std::array<std::uint8_t, kInquiryDataSize>;
  InquiryData() = default;
  explicit InquiryData(const Bytes& bytes) : bytes_(bytes) {}

  std::uint8_t Byte(std::size_t at) const { return bytes_[at]; }
  bool Bit(std::size_t at, std::uint8_t mask) const { return (bytes_[at] & mask) != 0; }
  std::uint16_t Word(std::size_t at) const {
    return static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1]);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_{};
};

// INQUIRY bytes the model and the parameter check read.
namespace inquiry_byte {
inline constexpr std::size_t kMaxResolution = 38;
inline constexpr std::size_t kOptions = 50;
inline constexpr std::size_t kBoundaryColor = 54, kBoundaryGray = 55, kBoundaryGray4 = 56;
inline constexpr std::size_t kBoundaryLineart = 57, kBoundaryHalftone = 58, kBoundaryPattern = 59;
inline constexpr std::size_t kDepthFlagsValid = 60, kDepths = 61, kMethods = 62;
inline constexpr std::size_t kHalftoneCount = 63, kBoundaryPatternNo = 64;
inline constexpr std::size_t kMaxWidth = 85, kMaxLength = 87;
inline constexpr std::size_t kGammaFormat = 91, kPacking = 94;
inline constexpr std::size_t kYcc1 = 128, kYcc2 = 129, kMultifeed = 133, kDuplexLines = 142;
}  // namespace inquiry_byte

}  // namespace oem
