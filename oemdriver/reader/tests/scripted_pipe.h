// A read pipe holding scripted packets: reads never wait, and a read past
// the script fails as a pipe whose job has ended.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "oemdriver/engine/packet_header.h"
#include "oemdriver/reader/read_pipe_view.h"

namespace oem::testing {

// Packet and Raw append to one byte queue and Read takes from its front, so headers and payloads
// come out in the order they were queued. The free functions below build headers to pass to
// Packet, and Ramp makes payloads of consecutive byte values.
class ScriptedPipe : public ReadPipeView {
 public:
  std::deque<std::uint8_t> bytes;
  int page_count = 0;

  void Packet(PacketHeader header, const std::vector<std::uint8_t>& data = {}) {
    // A nonzero dwSize is kept, so a test can announce a size that differs from the payload.
    if (header.dwSize == 0) header.dwSize = static_cast<std::uint32_t>(data.size());
    const auto encoded = header.Encode();
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (header.type == kPacketEndOfPage) ++page_count;
  }
  // Leaves page_count alone, even if the bytes encode an end-of-page header.
  void Raw(const std::vector<std::uint8_t>& data) { bytes.insert(bytes.end(), data.begin(), data.end()); }

  bool Read(std::uint32_t count, void* destination) override {
    // Checked before any byte is taken: with 10 bytes left, a read of 16 fails and leaves all 10.
    if (bytes.size() < count) return false;
    auto* out = static_cast<std::uint8_t*>(destination);
    for (std::uint32_t i = 0; i < count; ++i) {
      // A null destination discards the bytes.
      if (out != nullptr) out[i] = bytes.front();
      bytes.pop_front();
    }
    return true;
  }
  void DecreasePageCount() override {
    if (page_count > 0) --page_count;
  }
};

inline PacketHeader Image(std::uint8_t adf = 1) {
  PacketHeader header;
  header.type = kPacketImage;
  header.bADFStatus = adf;
  return header;
}
inline PacketHeader EndOfPage(std::uint8_t adf = 1) {
  PacketHeader header;
  header.type = kPacketEndOfPage;
  header.bADFStatus = adf;
  return header;
}
inline PacketHeader Release(std::uint8_t adf = 1, bool last = false) {
  PacketHeader header;
  header.type = kPacketReleaseUnit;
  header.bADFStatus = adf;
  header.last = last ? 1 : 0;
  return header;
}

inline std::vector<std::uint8_t> Ramp(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> data(n);
  // Wraps past 255: Ramp(3, 254) gives 254, 255, 0.
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(first + i);
  return data;
}

}  // namespace oem::testing
