// Reading, checking and cutting a firmware image.
#include "oemdriver/firmware/firmware_image.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace oem {

// Turns a file or a byte vector into a checked, padded image and cuts it into addressed chunks.
// Load refuses an oversized file by its length, then hands the bytes to FromBytes, which checks
// them again and pads them. A refused image keeps its error and no bytes, so Chunks returns
// nothing.
FirmwareImage FirmwareImage::FromBytes(std::vector<std::uint8_t> bytes) {
  FirmwareImage image;
  image.size_ = bytes.size();
  if (bytes.empty()) {
    image.error_ = FirmwareImageError::kEmpty;
    return image;
  }
  if (bytes.size() > kMaxFirmwareImageSize) {
    image.error_ = FirmwareImageError::kTooLarge;
    return image;
  }
  const std::size_t rest = bytes.size() % kFirmwareChunkSize;
  // For 70000 bytes the last chunk has 4464, which is 368 over 4096, so 3728 zeros bring the total
  // to 73728.
  if (rest % kFirmwareChunkAlignment != 0) bytes.resize(bytes.size() + kFirmwareChunkAlignment - rest % kFirmwareChunkAlignment, 0);
  image.padded_ = std::move(bytes);
  image.error_ = FirmwareImageError::kNone;
  return image;
}

FirmwareImage FirmwareImage::Load(const std::filesystem::path& path) {
  FirmwareImage image;
  std::error_code error;
  // Early returns leave the default kUnreadable in place.
  if (!std::filesystem::is_regular_file(path, error)) return image;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return image;
  // Never read more than an image may hold: a huge file is refused unread.
  if (size > kMaxFirmwareImageSize) {
    image.size_ = size;
    image.error_ = FirmwareImageError::kTooLarge;
    return image;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return image;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size != 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return image;
  return FromBytes(std::move(bytes));
}

std::vector<FirmwareChunk> FirmwareImage::Chunks() const {
  std::vector<FirmwareChunk> chunks;
  for (std::size_t at = 0; at < padded_.size(); at += kFirmwareChunkSize) {
    const std::size_t length = std::min<std::size_t>(kFirmwareChunkSize, padded_.size() - at);
    // 73728 bytes give 65536 at 0x4000 and 8192 at 0x14000. The spans point into padded_, so the
    // image must outlive its chunks.
    chunks.push_back({static_cast<std::uint32_t>(kFirmwareBaseAddress + at), {padded_.data() + at, length}});
  }
  return chunks;
}

}  // namespace oem
