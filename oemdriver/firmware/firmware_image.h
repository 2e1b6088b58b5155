// A firmware image as the download sends it: read whole from its file,
// checked, and cut into chunks of 64 KiB at their device addresses, the
// last one padded with zeros to a multiple of 4 KiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace oem {

inline constexpr std::uint32_t kFirmwareBaseAddress = 0x4000;
inline constexpr std::uint32_t kFirmwareChunkSize = 65536;
inline constexpr std::uint32_t kFirmwareChunkAlignment = 4096;
// The most the scanner's firmware area takes.
inline constexpr std::uint64_t kMaxFirmwareImageSize = 16u << 20;

enum class FirmwareImageError { kNone, kUnreadable, kEmpty, kTooLarge };

struct FirmwareChunk {
  std::uint32_t address;
  std::span<const std::uint8_t> data;
};

class FirmwareImage {
 public:
  // Reads and checks the file; error() says why an image is unusable.
  static FirmwareImage Load(const std::filesystem::path& path);
  // An image of these bytes (checked like a file's).
  static FirmwareImage FromBytes(std::vector<std::uint8_t> bytes);

  FirmwareImageError error() const { return error_; }
  bool usable() const { return error_ == FirmwareImageError::kNone; }
  std::uint64_t size() const { return size_; }
  std::vector<FirmwareChunk> Chunks() const;

 private:
  FirmwareImageError error_ = FirmwareImageError::kUnreadable;
  std::uint64_t size_ = 0;
  // The file's bytes and the padding of the last chunk.
  std::vector<std::uint8_t> padded_;
};

}  // namespace oem
