// The packet header's little-endian layout.
#include "oemdriver/engine/packet_header.h"

namespace oem {

namespace {

// Byte i takes bits 8i to 8i+7, so 36 is stored as 24 00 00 00 in hex on any machine.
void Put32(PacketHeader::Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Get32(const PacketHeader::Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Starts at the highest byte, so each shift moves the bytes already read up by one place.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

}  // namespace

PacketHeader::Bytes PacketHeader::Encode() const {
  // The braces zero offsets 5 to 7 and 35, which no line below writes.
  Bytes bytes{};
  Put32(bytes, 0, type);
  bytes[4] = bADFStatus;
  Put32(bytes, 8, dwSize);
  Put32(bytes, 12, dwEffectiveSize);
  Put32(bytes, 16, status);
  Put32(bytes, 20, dwStatusLong);
  Put32(bytes, 24, message);
  Put32(bytes, 28, dwMessageStatusLong);
  bytes[32] = last;
  bytes[33] = end_of_page;
  bytes[34] = frame_filled;
  return bytes;
}

// Takes each value as it stands, so a type outside PacketType comes through and the readers must
// handle it.
PacketHeader PacketHeader::Decode(const Bytes& bytes) {
  PacketHeader header;
  header.type = Get32(bytes, 0);
  header.bADFStatus = bytes[4];
  header.dwSize = Get32(bytes, 8);
  header.dwEffectiveSize = Get32(bytes, 12);
  header.status = Get32(bytes, 16);
  header.dwStatusLong = Get32(bytes, 20);
  header.message = Get32(bytes, 24);
  header.dwMessageStatusLong = Get32(bytes, 28);
  header.last = bytes[32];
  header.end_of_page = bytes[33];
  header.frame_filled = bytes[34];
  return header;
}

}  // namespace oem
