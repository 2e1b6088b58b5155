// The two halves of GeneralOperation and what they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oemdriver/driver/export_frame.h"

namespace oem {

// INQUIRY byte with the number of numbered setting entries.
inline constexpr std::size_t kEntryCountByte = 92;

struct GeneralRequest {
  std::uint16_t tag = 0;
  std::uint32_t data_type = 0;
  // The caller's buffer and its byte count (element width x count).
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

// A value the operation refuses: status 151, error code 2005, 0.
struct GeneralRefusal {};
// A failure already recorded in the status pair: 0.
struct GeneralFailure {};

int GeneralSend(CurrentDevice& d, const GeneralRequest& r);
int GeneralRead(CurrentDevice& d, const GeneralRequest& r);

}  // namespace oem
