// The header in front of every block in a job's pipes. The IO thread makes
// packets; the demultiplexer, the image thread, the reader and the page end
// read them. The struct is the little-endian wire layout on every target we
// build; Encode and Decode spell it out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace oem {

enum PacketType : std::uint32_t {
  kPacketImage = 0,
  kPacketEndOfPage = 1,
  kPacketReleaseUnit = 2,
  kPacketJpegInfo = 4,
  kPacketMicr = 5,
};

struct PacketHeader {
  std::uint32_t type = kPacketImage;
  std::uint8_t bADFStatus = 0;  // bit 0: paper present
  std::uint8_t reserved1[3] = {};
  std::uint32_t dwSize = 0;           // data bytes after the header
  std::uint32_t dwEffectiveSize = 0;  // image packets: valid bytes among dwSize
  std::uint32_t status = 0;           // failure status number (0: none)
  std::uint32_t dwStatusLong = 0;
  std::uint32_t message = 0;  // a condition that does not fail the page
  std::uint32_t dwMessageStatusLong = 0;
  std::uint8_t last = 0;       // release-unit packets: the job's last one
  std::uint8_t end_of_page = 0;  // image packets: this block ends the page
  // End-of-page packets: the page ended because the scan's whole length was
  // read, not at the sheet's end the device saw: the sheet went on.
  std::uint8_t frame_filled = 0;
  std::uint8_t reserved2 = 0;

  bool IsImage() const { return type == kPacketImage && dwSize != 0; }

  // The header's 36 bytes as they travel in a pipe (unused bytes zero).
  using Bytes = std::array<std::uint8_t, 36>;
  Bytes Encode() const;
  static PacketHeader Decode(const Bytes& bytes);
};

inline constexpr std::uint32_t kPacketHeaderSize = 36;
static_assert(sizeof(PacketHeader) == kPacketHeaderSize);
static_assert(offsetof(PacketHeader, bADFStatus) == 4);
static_assert(offsetof(PacketHeader, dwSize) == 8);
static_assert(offsetof(PacketHeader, dwEffectiveSize) == 12);
static_assert(offsetof(PacketHeader, status) == 16);
static_assert(offsetof(PacketHeader, dwStatusLong) == 20);
static_assert(offsetof(PacketHeader, message) == 24);
static_assert(offsetof(PacketHeader, dwMessageStatusLong) == 28);
static_assert(offsetof(PacketHeader, last) == 32);
static_assert(offsetof(PacketHeader, end_of_page) == 33);
static_assert(offsetof(PacketHeader, frame_filled) == 34);

// Data bytes that JPEG and MICR packets carry.
inline constexpr std::uint32_t kJpegInfoSize = 140;
inline constexpr std::uint32_t kMicrPacketSize = 96;

}  // namespace oem
