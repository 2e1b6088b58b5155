// The reader's position inside the current page, shared by the reader of
// scanned data and the page end, which drops what the reader left unread.
#pragma once

#include <cstdint>

namespace oem {

struct ReaderPageState {
  // Front bytes of the packet being read that the caller has not taken.
  std::uint32_t PacketBytesLeft = 0;
  // Two-sided jobs that send both sides in one call: the rear bytes of that
  // packet not yet taken.
  std::uint32_t RearPacketBytesLeft = 0;
  // Page-mode duplex: rear bytes of the sheet's rear page not yet taken
  // (the reader adds the dwSize of every front image packet it takes; the
  // page end adds those it skips, and drops what is left on the rear page).
  std::uint64_t RearPageBytes = 0;
  bool RearPage = false;
  std::uint8_t ADFStatus = 0;
  bool PageEnded = false;
};

}  // namespace oem
