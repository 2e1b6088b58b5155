// The firmware download over the bridge's vendor requests: per chunk a ready
// poll (request 3, reply byte 8 = 0 when ready), begin (5), the address
// block (set 4), the data (set 5, acceptance polled with request 4 when the
// bridge did not take it at once), end of chunk (6); then the end block
// 00 00 00 01 (set 6). Every wait is bounded and every failure ends it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "oemdriver/firmware/firmware_image.h"
#include "oemdriver/firmware/firmware_timings.h"

namespace oem {

inline constexpr std::size_t kFirmwareReplySize = 16;
using FirmwareReply = std::array<std::uint8_t, kFirmwareReplySize>;

// The bridge's vendor requests in firmware-update mode.
class FirmwarePort {
 public:
  virtual ~FirmwarePort() = default;
  virtual bool GetData(std::uint8_t request, FirmwareReply& reply) = 0;
  virtual bool SetData(std::uint8_t request, std::span<const std::uint8_t> data) = 0;
};

enum class FirmwareDownloadResult {
  kDone,
  kPollFailed,      // a ready poll failed: the device is gone
  kNeverReady,      // the device stayed busy past the limit
  kAddressRefused,  // the chunk address was not taken
  kChunkRefused,    // the chunk's data were not accepted in time
  kEndRefused,      // the end block was not taken in time
};

const char* FirmwareDownloadResultText(FirmwareDownloadResult result);

FirmwareDownloadResult DownloadFirmwareImage(FirmwarePort& port, const FirmwareImage& image,
                                             const FirmwareTimings& timings);

}  // namespace oem
