// Building REQUEST SENSE replies.
#include "emulator/core/sense.h"

#include <algorithm>

#include "emulator/core/byte_order.h"

namespace emulator {

namespace {
constexpr std::uint32_t kLongSense = 32;
}

// The full 32 bytes are built first and cut to the allocation last, so a short request loses
// trailing bytes but shifts no field; allocation 0 gives an empty reply.
std::vector<std::uint8_t> build_sense_reply(const Sense* pending, std::uint32_t allocation) {
  std::vector<std::uint8_t> full(kLongSense, 0);
  if (pending != nullptr) {
    full[0] = 0x70;  // current error, fixed format
    full[2] = pending->key & 0x0F;
    full[3] = pending->information;
    if (pending->end_of_page_size) {
      full[0] = 0xF0;  // bytes 3-6 valid
      full[2] |= 0x40;  // end of medium
      put_be32(full, 3, *pending->end_of_page_size);
    }
    if (pending->deferred) full[0] = 0x71;
    full[12] = static_cast<std::uint8_t>(pending->asc_ascq >> 8);
    full[13] = static_cast<std::uint8_t>(pending->asc_ascq);
  }
  const std::uint32_t size = std::min(allocation, kLongSense);
  // Byte 7 counts the bytes sent after the first eight: 18 asked for gives 10, 32 or more gives
  // 24.
  if (pending != nullptr && size > 8) full[7] = static_cast<std::uint8_t>(size - 8);
  full.resize(size);
  return full;
}

}  // namespace emulator
