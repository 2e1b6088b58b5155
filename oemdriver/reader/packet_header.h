// PacketHeader: the 36 bytes in front of every block in a scan job's pipes.
#pragma once

#include <array>
#include <cstdint>

namespace oem {

inline constexpr std::uint32_t kPacketHeaderSize = 36;

enum PacketType : std::uint32_t {
  kPacketImage = 0,
  kPacketEndOfPage = 1,
  kPacketReleaseUnit = 2,
  kPacketJpegInfo = 4,
  kPacketMicr = 5,
};

inline constexpr std::uint32_t kJpegInfoSize = 140;
inline constexpr std::uint32_t kMicrPacketSize = 96;

struct PacketHeader {
  std::uint32_t type = kPacketImage;
  std::uint8_t bADFStatus = 0;
  std::uint32_t dwSize = 0;
  std::uint32_t dwEffectiveSize = 0;
  std::uint32_t status = 0;
  std::uint32_t dwStatusLong = 0;
  std::uint32_t message = 0;
  std::uint32_t dwMessageStatusLong = 0;
  std::uint8_t last = 0;
  std::uint8_t end_of_page = 0;

  using Bytes = std::array<std::uint8_t, kPacketHeaderSize>;
  // Little-endian, unused bytes zero.
  Bytes Encode() const;
  static PacketHeader Decode(const Bytes& bytes);
};

}  // namespace oem
