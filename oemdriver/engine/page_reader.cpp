// SimplePageReader (see page_reader.h).
#include "oemdriver/engine/page_reader.h"

#include <algorithm>

namespace oem {

void SimplePageReader::WithdrawBuffer() {
  std::uint64_t left = PacketBytesLeft;
  if (rear_page_) {
    left += RearPageBytes;
    RearPageBytes = 0;
  }
  DataPipe* pipe = rear_page_ ? rear_ : front_;
  while (pipe != nullptr && left > 0) {
    // The total is 64-bit but a piece is 32-bit, so bytes go in steps of 1 MiB: 2500000 bytes take
    // 1048576, 1048576 and 402848.
    auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 1u << 20));
    if (!pipe->Read(piece, nullptr)) break;
    left -= piece;
  }
  PacketBytesLeft = 0;
}

}  // namespace oem
