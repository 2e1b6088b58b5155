// The JPEG tables the library holds for the reader's compressed output:
// two quantisation tables and four Huffman tables (code-length counts and
// values), starting as the example tables of the JPEG standard (Annex K).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace oem {

// The tags GeneralOperation reads and sends them by.
namespace jpeg_tag {
inline constexpr std::uint16_t kLuminanceQuantisation = 0x4001;
inline constexpr std::uint16_t kChrominanceQuantisation = 0x4002;
inline constexpr std::uint16_t kAcLuminanceCounts = 0x4003;
inline constexpr std::uint16_t kAcLuminanceValues = 0x4004;
inline constexpr std::uint16_t kDcLuminanceCounts = 0x4005;
inline constexpr std::uint16_t kDcLuminanceValues = 0x4006;
inline constexpr std::uint16_t kAcChrominanceCounts = 0x4007;
inline constexpr std::uint16_t kAcChrominanceValues = 0x4008;
inline constexpr std::uint16_t kDcChrominanceCounts = 0x4009;
inline constexpr std::uint16_t kDcChrominanceValues = 0x400A;
}  // namespace jpeg_tag

struct JpegTableSet {
  std::array<std::uint8_t, 64> luminance_quantisation;
  std::array<std::uint8_t, 64> chrominance_quantisation;
  std::array<std::uint8_t, 16> ac_luminance_counts;
  std::array<std::uint8_t, 162> ac_luminance_values;
  std::array<std::uint8_t, 16> dc_luminance_counts;
  std::array<std::uint8_t, 12> dc_luminance_values;
  std::array<std::uint8_t, 16> ac_chrominance_counts;
  std::array<std::uint8_t, 162> ac_chrominance_values;
  std::array<std::uint8_t, 16> dc_chrominance_counts;
  std::array<std::uint8_t, 12> dc_chrominance_values;
};

// The standard's example tables.
const JpegTableSet& DefaultJpegTables();

// The tables of the process, shared between GeneralOperation and the reader.
class JpegTables {
 public:
  JpegTables();

  // Stores the bytes of a table tag, at most what the table holds (a value
  // table: the sum of its counts, never past its storage). The number of
  // bytes stored; nothing for a tag that is not a table.
  std::optional<std::size_t> Store(std::uint16_t tag, std::span<const std::uint8_t> bytes);
  // The bytes of a table tag as they stand (a value table: as many as its
  // counts say, never past its storage).
  std::optional<std::vector<std::uint8_t>> Read(std::uint16_t tag) const;
  JpegTableSet Snapshot() const;

 private:
  mutable std::mutex mutex_;
  JpegTableSet tables_;
};

}  // namespace oem
