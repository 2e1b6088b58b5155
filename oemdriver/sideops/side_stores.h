// What the scan-job side operations keep for the scan engine: the 2D
// convolution filter, the imprinter settings and the MICR data of the last
// page. Set from a caller's thread, read by the IO thread: each store is
// copied out whole under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace oem {

inline constexpr std::size_t kConvolutionCoefficients = 24;
inline constexpr std::size_t kConvolutionBytes = kConvolutionCoefficients / 2;

struct ConvolutionFilter {
  std::uint8_t enable = 0;
  // Coefficient k in byte k / 2: the high nibble for even k, the low one for
  // odd k, each in sign and magnitude.
  std::array<std::uint8_t, kConvolutionBytes> coefficients{};
  bool operator==(const ConvolutionFilter&) const = default;
};

// The sign-and-magnitude nibble of one coefficient (magnitudes above 7 keep
// their low three bits).
std::uint8_t ConvolutionNibble(std::int8_t coefficient);

inline constexpr std::size_t kImprinterFlagBytes = 32;
enum ImprinterFlag : std::size_t {
  kImprinterEnabled = 0,
  kImprinterGroupA = 1,
  kImprinterGroupB = 2,
  kImprinterGroupCKind = 3,
  kImprinterDateTimeCheck = 4,
};

// Values big-endian as the device takes them.
struct ImprinterSettings {
  std::array<std::uint8_t, kImprinterFlagBytes> flags{};
  std::vector<std::uint8_t> text1;
  std::vector<std::uint8_t> text3;
  std::vector<std::uint8_t> group_b_data;
  std::array<std::array<std::uint8_t, 4>, 3> group_a_values{};
  std::array<std::uint8_t, 4> group_b_value{};
  std::array<std::uint8_t, 4> group_c_value{};
  bool operator==(const ImprinterSettings&) const = default;
};

inline constexpr std::size_t kMicrHeaderSize = 16;
inline constexpr std::size_t kMicrDataSize = 80;
struct MicrData {
  std::array<std::uint8_t, kMicrHeaderSize> header{};  // RecordNo, FontType (host order), 8 bytes more
  std::array<std::uint8_t, kMicrDataSize> data{};
};

class SideStores {
 public:
  ConvolutionFilter Convolution() const;
  void SetConvolution(const ConvolutionFilter& filter);
  ImprinterSettings Imprinter() const;
  void SetImprinter(ImprinterSettings settings);
  MicrData Micr() const;
  void SetMicr(const MicrData& micr);
  // Back to what InitializeDriver leaves.
  void Clear();

 private:
  mutable std::mutex mutex_;
  ConvolutionFilter convolution_;
  ImprinterSettings imprinter_;
  MicrData micr_;
};

}  // namespace oem
