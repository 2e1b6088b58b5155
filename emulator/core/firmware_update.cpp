// Firmware download sub-protocol of the bridge.
#include "emulator/core/firmware_update.h"

#include <algorithm>
#include <cerrno>

#include "emulator/core/byte_order.h"

namespace emulator {

namespace {
// Assembles a firmware image from chunks and hands it over once complete. For each chunk, send
// takes the address and then the data, and request reports whether the data arrived; the end block
// moves the image to where take_image collects it. The two methods number their commands
// separately: 4 asks for status in request but carries an address in send.
constexpr std::uint8_t kReadyPoll = 3, kChunkStatus = 4, kBeginChunk = 5, kEndChunk = 6;
constexpr std::uint8_t kChunkAddress = 4, kChunkData = 5, kEndBlock = 6;
}  // namespace

CallResult FirmwareUpdate::request(std::uint8_t command, std::span<std::uint8_t> reply) {
  if (reply.size() != kFirmwareReplySize) return CallResult::failure(EINVAL);
  std::fill(reply.begin(), reply.end(), 0);
  switch (command) {
    case kReadyPoll:
      // byte 8 = 0: ready; chunks are taken at once unless told to stay busy.
      if (busy_polls_ != 0) {
        --busy_polls_;
        reply[8] = 1;
      }
      return CallResult::success();
    case kChunkStatus:
      reply[8] = chunk_accepted_ ? 1 : 0;
      return CallResult::success();
    case kBeginChunk:
    case kEndChunk:
      return CallResult::success();  // the host ignores the reply
    default:
      return CallResult::failure(EINVAL);
  }
}

CallResult FirmwareUpdate::send(std::uint8_t command, std::span<const std::uint8_t> data) {
  switch (command) {
    case kChunkAddress: {
      if (data.size() != 4) return CallResult::failure(EINVAL);
      const std::uint32_t address = get_be32(data, 0);
      // Chunks go in order; the host resends the address of a chunk it
      // retries, so the current one is accepted again.
      const bool again = address_ && address == *address_;
      // Only a base address outside a download starts afresh; during one it is a retry of the
      // first chunk and keeps the image.
      if (address == kFirmwareBase && !updating_) {
        image_.clear();
        next_address_ = kFirmwareBase;
      }
      if (!again && address != next_address_) return CallResult::failure(EINVAL);
      updating_ = true;
      address_ = address;
      chunk_accepted_ = false;
      return CallResult::success();
    }
    case kChunkData: {
      if (!address_ || data.empty() || data.size() > kFirmwareChunk) return CallResult::failure(EINVAL);
      // Address 0x14000 gives offset 0x10000, the second chunk's place; a retry overwrites the
      // same bytes.
      const std::size_t offset = *address_ - kFirmwareBase;
      if (offset + data.size() > kMaxFirmwareSize) return CallResult::failure(EFBIG);
      if (image_.size() < offset + data.size()) image_.resize(offset + data.size());
      std::copy(data.begin(), data.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
      // Advances by a full chunk even when the data were shorter, so the next address after 0x4000
      // is 0x14000 either way.
      next_address_ = *address_ + kFirmwareChunk;
      chunk_accepted_ = true;
      return CallResult::success();
    }
    case kEndBlock:
      if (data.size() != 4 || get_be32(data, 0) != 1 || !updating_) return CallResult::failure(EINVAL);
      // Replaces an earlier finished image that was not taken.
      finished_ = std::move(image_);
      image_.clear();
      updating_ = false;
      address_.reset();
      next_address_ = kFirmwareBase;
      return CallResult::success();
    default:
      return CallResult::failure(EINVAL);
  }
}

std::optional<std::vector<std::uint8_t>> FirmwareUpdate::take_image() {
  auto image = std::move(finished_);
  // A moved-from optional still holds a value, so without this a second call would return an image
  // again.
  finished_.reset();
  return image;
}

// Drops only the download in progress: a finished image and the remaining busy polls stay.
void FirmwareUpdate::reset() {
  updating_ = false;
  address_.reset();
  chunk_accepted_ = false;
  next_address_ = kFirmwareBase;
  image_.clear();
}

}  // namespace emulator
