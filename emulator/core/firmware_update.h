// The bridge's firmware download requests of one device: ready poll, begin
// and end of a chunk, chunk address, chunk data, end block. Chunks must come
// at contiguous addresses from 0x4000; the end block stores the image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "emulator/core/bridge_port.h"

namespace emulator {

inline constexpr std::uint32_t kFirmwareBase = 0x4000;
inline constexpr std::uint32_t kFirmwareChunk = 65536;
inline constexpr std::uint32_t kFirmwareReplySize = 16;
inline constexpr std::uint32_t kMaxFirmwareSize = 16u << 20;

class FirmwareUpdate {
 public:
  // Vendor requests 3-6 with a 16-byte reply (GetData).
  CallResult request(std::uint8_t command, std::span<std::uint8_t> reply);
  // Vendor requests 4-6 with data (SetData).
  CallResult send(std::uint8_t command, std::span<const std::uint8_t> data);

  // Between the first chunk address and the end block: the device is busy.
  bool updating() const { return updating_; }
  // The image of a finished download, taken once.
  std::optional<std::vector<std::uint8_t>> take_image();
  // A download cut off by an unplug is lost.
  void reset();
  // The next `polls` ready polls answer busy (reply byte 8 = 1).
  void answer_busy(std::uint32_t polls) { busy_polls_ = polls; }

 private:
  bool updating_ = false;
  std::uint32_t busy_polls_ = 0;
  std::optional<std::uint32_t> address_;  // of the chunk whose data come next
  bool chunk_accepted_ = false;
  std::uint32_t next_address_ = kFirmwareBase;
  std::vector<std::uint8_t> image_;
  std::optional<std::vector<std::uint8_t>> finished_;
};

}  // namespace emulator
